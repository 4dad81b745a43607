#pragma once

#include <string>

#include "core/utils/ascii_case.h"

namespace pelora {

// The part of a path after its last slash.
inline std::string fileNameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file name without the text from its last dot on.
inline std::string withoutExtension(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// The text after the last dot of the file name, in lower case; empty without a dot.
inline std::string extensionOf(const std::string& path) {
    const std::string name = fileNameOf(path);
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : asciiLowerCase(name.substr(dot + 1));
}

}  // namespace pelora
