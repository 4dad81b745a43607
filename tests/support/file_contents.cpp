/*
 * Gives tests plain values to compare for files, embedded resources and inodes, with failure
 * folded into an empty string or 0.
 */
#include "support/file_contents.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "core/storage/embedded_resource.h"

namespace pelora::testing {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A stream that failed to open yields no characters.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string resourceBytes(std::string_view path) {
    return embeddedResource(path).value_or("");
}

ino_t inodeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace pelora::testing
