/*
 * Checks that control characters and malformed UTF-8 bytes become U+FFFD, that tabs and line
 * breaks become spaces, and that other text passes through unchanged.
 */
#include "core/utils/printable_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelora {
namespace {

using namespace std::string_literals;

TEST(PrintableTextTest, LeavesNoControlCharacterAndNoMalformedByte) {
    struct Case {
        const char* label;
        std::string text;
        std::string printable;
    };
    // Replacement goes one for one, so \r\n gives two spaces and the printable rest of an escape
    // sequence stays. \xC3 opens a two-byte sequence that \x28 cannot continue, so only \xC3 is
    // replaced and \x28 remains as "(". The NUL row needs the s suffix to keep the text after its
    // NUL, and its literal is split so that c is not read as part of \x7F.
    const std::vector<Case> cases = {
        {"plain text and wide characters stay", "Télé du salon 電視 \u200F",
         "Télé du salon 電視 \u200F"},
        {"a terminal title sequence loses its escape and its bell", "\x1B]0;pwned\x07TV",
         "\uFFFD]0;pwned\uFFFDTV"},
        {"clearing the screen", "\x1B[2J\x1B[HTV", "\uFFFD[2J\uFFFD[HTV"},
        {"tabs and line breaks become spaces", "Living\tRoom\r\nTV\v\f", "Living Room  TV  "},
        {"NUL, DEL and a C1 CSI",
         "a\0b\x7F"
         "c\u009B31m"s,
         "a\uFFFDb\uFFFDc\uFFFD31m"},
        {"malformed bytes", "T\xC3\x28V\xFF", "T\uFFFD(V\uFFFD"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(printableText(c.text), c.printable) << c.label;
    }
}

}  // namespace
}  // namespace pelora
