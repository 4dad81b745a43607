/*
 * Checks that a locale name is reduced to its lower-case language part and that withdrawn codes
 * become their successors.
 */
#include "l10n/language_codes.h"

#include <gtest/gtest.h>

namespace pelora {
namespace {

TEST(CanonicalLanguageCode, KeepsTheLanguageAndReplacesDeprecatedCodes) {
    // "iw_IL" needs both steps: the region goes, then "iw" becomes "he". An empty name stays
    // empty.
    const std::pair<const char*, const char*> cases[] = {
        {"fr", "fr"},         {"FR", "fr"}, {"pt-BR", "pt"}, {"pt_BR.UTF-8", "pt"},
        {"zh_Hans_CN", "zh"}, {"iw", "he"}, {"in", "id"},    {"ji", "yi"},
        {"jw", "jv"},         {"mo", "ro"}, {"iw_IL", "he"}, {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(canonicalLanguageCode(input), expected) << input;
    }
}

}  // namespace
}  // namespace pelora
