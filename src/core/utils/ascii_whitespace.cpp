/*
 * Narrows the view from the front, then from the back, without copying, so the result points into
 * the caller's text; blanks alone give an empty view.
 */
#include "core/utils/ascii_whitespace.h"

namespace pelora {
namespace {

bool isAsciiWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::string_view trimAsciiWhitespace(std::string_view text) {
    while (!text.empty() && isAsciiWhitespace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isAsciiWhitespace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace pelora
