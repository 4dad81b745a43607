/*
 * Finds white space in UTF-8 text by returning the byte length of the white-space character at a
 * position, or 0 for none, so that callers use one number both as test and as step. The backward
 * search reuses the forward one at each possible start. The trims loop over these and return views
 * into the caller's text.
 */
#include "core/utils/unicode_whitespace.h"

#include <array>

namespace pelora {
namespace {

// The multi-byte white-space characters, UTF-8 encoded.
constexpr std::array<std::string_view, 19> kWideWhitespace = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
    "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
constexpr std::string_view kByteOrderMark = "\uFEFF";

bool isAsciiWhitespace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

std::size_t whitespaceLengthAt(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) {
        return 0;
    }
    const char lead = text[pos];
    if (isAsciiWhitespace(lead)) {
        return 1;
    }
    // No listed character starts with a byte below 0xC2, the lead byte of U+0085 and U+00A0, so
    // other ASCII and continuation bytes skip the table.
    if (static_cast<unsigned char>(lead) < 0xC2) {
        return 0;
    }
    const std::string_view rest = text.substr(pos);
    // The byte order mark counts as white space here, so trimming removes it as well.
    if (rest.starts_with(kByteOrderMark)) {
        return kByteOrderMark.size();
    }
    for (std::string_view space : kWideWhitespace) {
        if (rest.starts_with(space)) {
            return space.size();
        }
    }
    return 0;
}

std::size_t whitespaceLengthBefore(std::string_view text, std::size_t end) {
    if (end == 0 || end > text.size()) {
        return 0;
    }
    if (isAsciiWhitespace(text[end - 1])) {
        return 1;
    }
    // Every multi-byte white-space character is two or three bytes long.
    for (std::size_t length = 2; length <= 3 && length <= end; ++length) {
        // Cutting the text at end keeps a match from running past it. For U+3000, the try at two
        // bytes lands on a continuation byte and gives 0; the try at three matches.
        if (whitespaceLengthAt(text.substr(0, end), end - length) == length) {
            return length;
        }
    }
    return 0;
}

std::string_view trimLeadingWhitespace(std::string_view text) {
    std::size_t start = 0;
    // At the end of the text the length is 0, so an all-blank text stops with start equal to its
    // size and substr returns an empty view.
    while (const std::size_t length = whitespaceLengthAt(text, start)) {
        start += length;
    }
    return text.substr(start);
}

std::string_view trimWhitespace(std::string_view text) {
    text = trimLeadingWhitespace(text);
    std::size_t end = text.size();
    while (const std::size_t length = whitespaceLengthBefore(text, end)) {
        end -= length;
    }
    return text.substr(0, end);
}

}  // namespace pelora
