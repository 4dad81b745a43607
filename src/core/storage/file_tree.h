#pragma once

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

}  // namespace pelora
