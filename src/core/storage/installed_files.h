#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelora {

// The share directory of the installation the program runs from: <prefix>/share, the
// prefix being the directory above the one that holds the executable (bin/). Derived at
// run time, so that a copy installed under any prefix, moved, or unpacked from an
// AppImage finds its own files and never those of a build tree.
std::string shareDirectoryFor(std::string_view executablePath);

// The same for the running program; absent when its executable cannot be read.
std::optional<std::string> installedShareDirectory();

// The base address of the legal pages, without a trailing slash: the build setting when
// one was given; otherwise a file URL of the copies installed in <share>/pelora/legal,
// or, when the running program has none beside it, of those under the build's own
// install prefix.
std::string legalPagesBaseUrl(std::string_view configuredBaseUrl,
                              const std::optional<std::string>& shareDirectory,
                              std::string_view fallbackShareDirectory);
std::string legalPagesBaseUrl();

}  // namespace pelora
