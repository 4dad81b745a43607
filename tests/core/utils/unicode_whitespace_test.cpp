#include "core/utils/unicode_whitespace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelora {
namespace {

TEST(UnicodeWhitespaceTest, TrimsWideSpacesAndNothingElse) {
    struct Case {
        std::string text;
        std::string trimmed;
        std::string leadingTrimmed;
    };
    const std::vector<Case> cases = {
        {" \t\r\n\v\fa b\n", "a b", "a b\n"},
        {"\u00A0\u2000\u200A\u2028\u2029\u202F\u205F\u3000\u1680\u0085\uFEFFx\u3000\u00A0", "x",
         "x\u3000\u00A0"},
        // Neighbours of white-space characters in the same blocks are text.
        {"\u2010x\u200B", "\u2010x\u200B", "\u2010x\u200B"},
        {"\u00A1x\u00A1", "\u00A1x\u00A1", "\u00A1x\u00A1"},
        // A stray continuation byte or a cut-off sequence is not white space.
        {"\xA0x\xE3\x80", "\xA0x\xE3\x80", "\xA0x\xE3\x80"},
        {"x\xE3\x80\x80", "x", "x\xE3\x80\x80"},
        {" \u3000 ", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trimWhitespace(c.text), c.trimmed) << c.text;
        EXPECT_EQ(trimLeadingWhitespace(c.text), c.leadingTrimmed) << c.text;
    }
}

}  // namespace
}  // namespace pelora
