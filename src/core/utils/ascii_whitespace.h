#pragma once

#include <string_view>

namespace pelora {

// The text without the ASCII blanks and line breaks (space, \t, \n, \v, \f, \r) at
// either end: the white space of protocol headers, program output and typed addresses.
std::string_view trimAsciiWhitespace(std::string_view text);

}  // namespace pelora
