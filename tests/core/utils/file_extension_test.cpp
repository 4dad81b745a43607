/*
 * Checks with one table that the extension is cut from the file name alone and returned in lower
 * case with its dot.
 */
#include "core/utils/file_extension.h"

#include <gtest/gtest.h>

namespace pelora {
namespace {

TEST(LowerCaseExtension, TakesTheLastDotOfTheFileNameOnly) {
    struct Case {
        const char* path;
        const char* extension;
    };
    // A leading dot does not start an extension, the dot in /x.d belongs to a directory, and a
    // trailing dot yields just ".".
    const Case cases[] = {
        {"/x/Film.MKV", ".mkv"}, {"film.tar.GZ", ".gz"}, {"/x/.hidden", ""},
        {"/x.d/subtitles", ""},  {"/x/name.", "."},      {"", ""},
        {"/x/Été.Srt", ".srt"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lowerCaseExtension(c.path), c.extension) << c.path;
    }
}

}  // namespace
}  // namespace pelora
