#include "app/asset_files.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/scratch_dir.h"

namespace pelora {
namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string resourceBytes(std::string_view path) {
    GBytes* bytes =
        g_resources_lookup_data(std::string(path).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string copy(data, size);
    g_bytes_unref(bytes);
    return copy;
}

ino_t inodeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(AssetFilesTest, TheTrayIconBecomesAFileThatIsRewrittenOnlyWhenItDiffers) {
    testing::ScratchDir scratch;
    const std::string directory = scratch.join("runtime/net.quenlo.pelora");

    const auto path = writeAssetFile(kTrayIconResource, directory);
    ASSERT_EQ(path, directory + "/tray_icon.png");
    EXPECT_EQ(readFile(*path), resourceBytes(kTrayIconResource));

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
    scratch.writeFile("blocked");
    EXPECT_FALSE(writeAssetFile(kTrayIconResource, scratch.join("blocked/icons")));
}

}  // namespace
}  // namespace pelora
