#pragma once

#include <cstddef>
#include <string_view>

namespace pelora {

// White space in UTF-8 text as text processing usually means it: the Unicode
// White_Space characters (ASCII blanks and line breaks, no-break spaces, the wide
// spaces of U+2000 to U+200A, line and paragraph separators, ideographic space) and
// the byte-order mark U+FEFF. Malformed bytes are never white space.

// The length in bytes of the white-space character that starts at text[pos], or 0.
std::size_t whitespaceLengthAt(std::string_view text, std::size_t pos);

// The length in bytes of the white-space character that ends just before text[end], or 0.
std::size_t whitespaceLengthBefore(std::string_view text, std::size_t end);

std::string_view trimLeadingWhitespace(std::string_view text);
std::string_view trimWhitespace(std::string_view text);

}  // namespace pelora
