#include "core/storage/installed_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/scratch_dir.h"

namespace pelora {
namespace {

namespace fs = std::filesystem;

TEST(InstalledFiles, TheShareDirectoryIsBesideTheExecutablesBinDirectory) {
    const struct {
        const char* executable;
        const char* share;
    } cases[] = {
        {"/usr/bin/pelora", "/usr/share"},
        {"/opt/my apps/pelora/bin/pelora-cli", "/opt/my apps/pelora/share"},
        {"/tmp/Pelora.AppDir/usr/bin/pelora", "/tmp/Pelora.AppDir/usr/share"},
        {"/bin/pelora", "/share"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shareDirectoryFor(c.executable), c.share) << c.executable;
    }
}

TEST(InstalledFiles, LegalPagesComeFromTheSettingElseFromTheInstalledCopies) {
    testing::ScratchDir dir;
    const std::string share = dir.join("a prefix/share");
    fs::create_directories(share + "/pelora/legal");
    const std::string uriDir = "file://" + dir.path() + "/a%20prefix/share/pelora/legal";

    // A configured address wins, without its trailing slash.
    EXPECT_EQ(legalPagesBaseUrl("https://example.org/legal/", share, "/usr/share"),
              "https://example.org/legal");
    // The copies beside the program, as an escaped file URL.
    EXPECT_EQ(legalPagesBaseUrl("", share, "/usr/share"), uriDir);
    // A program without copies beside it (a build tree) points at the install prefix.
    EXPECT_EQ(legalPagesBaseUrl("", dir.join("elsewhere/share"), "/usr/share"),
              "file:///usr/share/pelora/legal");
    EXPECT_EQ(legalPagesBaseUrl("", std::nullopt, "/usr/share"), "file:///usr/share/pelora/legal");
}

}  // namespace
}  // namespace pelora
