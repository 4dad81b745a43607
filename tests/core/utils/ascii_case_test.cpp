/*
 * Checks that lower-casing and case-blind comparison treat only ASCII letters as having case,
 * leaving UTF-8 bytes and embedded NULs as they are.
 */
#include "core/utils/ascii_case.h"

#include <gtest/gtest.h>

#include <string>

namespace pelora {
namespace {

TEST(AsciiCase, OnlyAsciiLettersChangeOrMatchAcrossCase) {
    EXPECT_EQ(asciiLowerCase("Film.MKV"), "film.mkv");
    EXPECT_EQ(asciiLowerCase("@[`{"), "@[`{");  // the neighbours of A-Z and a-z
    EXPECT_EQ(asciiLowerCase("ÉTÉ"), "ÉtÉ");    // UTF-8 bytes are left alone
    EXPECT_EQ(asciiLowerCase(std::string("A\0B", 3)), std::string("a\0b", 3));

    EXPECT_TRUE(equalsIgnoringAsciiCase("Content-Type", "content-TYPE"));
    EXPECT_TRUE(equalsIgnoringAsciiCase("", ""));
    EXPECT_FALSE(equalsIgnoringAsciiCase("Range", "Ranges"));
    // These are 0x5B and 0x7B, 0x20 apart just like A and a, so a comparison that merely ignored
    // that bit would match them.
    EXPECT_FALSE(equalsIgnoringAsciiCase("[", "{"));
    EXPECT_FALSE(equalsIgnoringAsciiCase("É", "é"));
}

}  // namespace
}  // namespace pelora
