#pragma once

#include <string>
#include <string_view>

namespace pelora {

// Case rules of protocol tokens, file extensions and language codes: only the ASCII
// letters A-Z and a-z change or match across case; every other byte, those of UTF-8
// sequences included, stays as it is, whatever the process locale.

std::string asciiLowerCase(std::string_view text);

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace pelora
