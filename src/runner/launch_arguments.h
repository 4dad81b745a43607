#pragma once

#include <giomm/file.h>

#include <functional>
#include <string>
#include <vector>

namespace pelora {

// One launch's arguments as the running program takes them (the executable left out):
// empty ones dropped, options ("-...") kept as they are, everything else resolved as a
// file of that launch (relative to its working directory; URIs accepted) and replaced by
// its absolute local path when it has one.
using FileForArgument = std::function<Glib::RefPtr<Gio::File>(const std::string& argument)>;
std::vector<std::string> processLaunchArguments(const std::vector<std::string>& argv,
                                                const FileForArgument& fileFor);

// What a later launch forwards to the running window: the kept arguments that are not
// options.
std::vector<std::string> forwardedFiles(const std::vector<std::string>& processed);

}  // namespace pelora
