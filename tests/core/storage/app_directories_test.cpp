/*
 * Checks how the data directory is chosen from three inputs: an optional XDG data home, an
 * optional home directory and the executable's name. One lookup creates the directory it settles
 * on, the other only reports one that exists. Both run on scratch directories, so what is on disk
 * decides the outcome, and the last two tests add directories between calls in an order that
 * matters.
 */
#include "core/storage/app_directories.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/scratch_dir.h"

namespace pelora {
namespace {

namespace fs = std::filesystem;

TEST(ApplicationSupportDirectory, FollowsTheXdgDataHomeRule) {
    testing::ScratchDir home;
    testing::ScratchDir data;

    // XDG_DATA_HOME wins; the application-id directory is created.
    auto dir = applicationSupportDirectory({data.path(), home.path(), "pelora"});
    EXPECT_EQ(dir, data.join("net.quenlo.pelora"));
    // Nothing was made under data beforehand, so the call itself must have created the directory.
    EXPECT_TRUE(fs::is_directory(*dir));

    // Unset or empty XDG_DATA_HOME: ~/.local/share, created with its parents.
    EXPECT_EQ(applicationSupportDirectory({std::nullopt, home.path(), "pelora"}),
              home.join(".local/share/net.quenlo.pelora"));
    // An empty value takes the same route as nullopt. The directory exists by now, so finding it
    // again is covered too.
    EXPECT_EQ(applicationSupportDirectory({"", home.path(), "pelora"}),
              home.join(".local/share/net.quenlo.pelora"));

    // Neither: nothing can be determined.
    EXPECT_EQ(applicationSupportDirectory({std::nullopt, std::nullopt, "pelora"}), std::nullopt);
}

TEST(ApplicationSupportDirectory, UsesADirectoryNamedAfterTheExecutableOnlyWhenTheIdOneIsMissing) {
    testing::ScratchDir data;
    fs::create_directory(data.join("pelora"));
    EXPECT_EQ(applicationSupportDirectory({data.path(), std::nullopt, "pelora"}),
              data.join("pelora"));
    // Creating the id directory as a side effect would make the next lookup switch to it and lose
    // sight of what is stored in pelora.
    EXPECT_FALSE(fs::exists(data.join("net.quenlo.pelora")));

    fs::create_directory(data.join("net.quenlo.pelora"));
    EXPECT_EQ(applicationSupportDirectory({data.path(), std::nullopt, "pelora"}),
              data.join("net.quenlo.pelora"));
}

TEST(ExistingApplicationSupportDirectory, FindsTheSameDirectoryButNeverCreatesOne) {
    testing::ScratchDir data;
    EXPECT_EQ(existingApplicationSupportDirectory({data.path(), std::nullopt, "pelora"}),
              std::nullopt);
    // The nullopt result alone would not show that the disk was left untouched.
    EXPECT_TRUE(fs::is_empty(data.path()));

    fs::create_directory(data.join("pelora"));
    EXPECT_EQ(existingApplicationSupportDirectory({data.path(), std::nullopt, "pelora"}),
              data.join("pelora"));
    fs::create_directory(data.join("net.quenlo.pelora"));
    EXPECT_EQ(existingApplicationSupportDirectory({data.path(), std::nullopt, "pelora"}),
              data.join("net.quenlo.pelora"));
}

}  // namespace
}  // namespace pelora
