/*
 * Checks writeAssetFile in a scratch directory: what it writes, when it leaves an existing file
 * alone, and when it gives no path.
 */
#include "app/asset_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/file_contents.h"
#include "support/scratch_dir.h"

namespace pelora {
namespace {

using testing::inodeOf;
using testing::readFile;
using testing::resourceBytes;

TEST(AssetFilesTest, TheTrayIconBecomesAFileThatIsRewrittenOnlyWhenItDiffers) {
    testing::ScratchDir scratch;
    const std::string directory = scratch.join("runtime/net.quenlo.pelora");

    const auto path = writeAssetFile(kTrayIconResource, directory);
    ASSERT_EQ(path, directory + "/tray_icon.png");
    EXPECT_EQ(readFile(*path), resourceBytes(kTrayIconResource));

    // The inode number tells a file left in place from one replaced by a new file.
    const ino_t written = inodeOf(*path);
    EXPECT_EQ(writeAssetFile(kTrayIconResource, directory), path);
    EXPECT_EQ(inodeOf(*path), written);

    std::ofstream(*path) << "stale";
    EXPECT_EQ(writeAssetFile(kTrayIconResource, directory), path);
    EXPECT_EQ(readFile(*path), resourceBytes(kTrayIconResource));
}

TEST(AssetFilesTest, AMissingResourceOrAnUnusableDirectoryGivesNoFile) {
    testing::ScratchDir scratch;
    EXPECT_FALSE(writeAssetFile("/net/quenlo/pelora/assets/icons/none.png", scratch.path()));
    // A plain file stands where a directory is needed, so nothing can be created below it,
    // whatever the permissions.
    scratch.writeFile("blocked");
    EXPECT_FALSE(writeAssetFile(kTrayIconResource, scratch.join("blocked/icons")));
}

}  // namespace
}  // namespace pelora
