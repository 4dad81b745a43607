/*
 * Lower-casing and comparison share one byte-wise helper, so two texts are equal exactly when
 * their lower-case forms are: "Ab" matches "aB", but "É" does not match "é".
 */
#include "core/utils/ascii_case.h"

#include <algorithm>

namespace pelora {
namespace {

char lowerAsciiLetter(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string asciiLowerCase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), lowerAsciiLetter);
    return lower;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return lowerAsciiLetter(x) == lowerAsciiLetter(y); });
}

}  // namespace pelora
