#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/async/task.h"

namespace pelora {

// Asynchronous file-system helpers on GIO; failures raise FileError.

// Deletes a file, a symbolic link (never its target) or a directory with everything in it.
Task<void> deleteTree(std::string path);

// The names of a directory's direct entries, in listing order.
Task<std::vector<std::string>> listDirectory(std::string path);

// True when something (even a dangling link) exists at path.
bool pathExists(const std::string& path);

// True when path names a regular file, symbolic links followed.
bool isRegularFile(const std::string& path);

// The size in bytes of the regular file at path, symbolic links followed; absent when
// path names nothing or something other than a regular file.
std::optional<std::int64_t> regularFileSize(const std::string& path);

}  // namespace pelora
