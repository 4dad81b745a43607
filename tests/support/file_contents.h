#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace pelora::testing {

// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::string& path);

// The bytes of an embedded GResource; empty when there is none at path.
std::string resourceBytes(std::string_view path);

// The file's inode number (0 when it does not exist): a file replaced by a rename gets
// a new one, a file left alone keeps its own.
ino_t inodeOf(const std::string& path);

}  // namespace pelora::testing
