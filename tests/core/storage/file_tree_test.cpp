/*
 * Checks the size lookup and the regular-file test against one table of paths, so the two have to
 * agree: a size is present exactly where isRegularFile is true. Links are judged by their targets.
 */
#include "core/storage/file_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/scratch_dir.h"

namespace pelora {
namespace {

namespace fs = std::filesystem;

TEST(RegularFileSize, FollowsLinksAndRefusesEverythingButRegularFiles) {
    testing::ScratchDir dir;
    dir.writeFile("movie.mkv", "12345");
    // An empty file has size 0, which must stay distinct from nullopt.
    dir.writeFile("empty.srt", "");
    fs::create_directory(dir.join("folder.mkv"));
    fs::create_symlink(dir.join("movie.mkv"), dir.join("link.mkv"));
    fs::create_symlink(dir.join("gone.mkv"), dir.join("dangling.mkv"));

    struct Case {
        const char* name;
        std::optional<std::int64_t> size;
    };
    const Case cases[] = {
        {"movie.mkv", 5},
        {"empty.srt", 0},
        {"link.mkv", 5},
        {"folder.mkv", std::nullopt},
        {"dangling.mkv", std::nullopt},
        {"gone.mkv", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(regularFileSize(dir.join(c.name)), c.size) << c.name;
        EXPECT_EQ(isRegularFile(dir.join(c.name)), c.size.has_value()) << c.name;
    }
    // This path exists and can be opened, but it is a character device.
    EXPECT_FALSE(isRegularFile("/dev/null"));
}

}  // namespace
}  // namespace pelora
