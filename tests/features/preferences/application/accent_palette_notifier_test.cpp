/*
 * Checks that the accent palette is loaded from accent_palette.txt, published on change and saved
 * again. Each test builds a registry whose provider is overridden to use a scratch directory,
 * waits for the notifier to load, and then reads its state or calls select. A restart is imitated
 * by building a second registry on the same directory, so the file is what links the two. Where
 * nothing can be saved, the choice must still hold in memory.
 */
#include "features/preferences/application/accent_palette_notifier.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/async/main_loop.h"
#include "core/registry/registry.h"
#include "core/storage/file_tree.h"
#include "features/preferences/application/preferences_providers.h"
#include "support/scratch_dir.h"

namespace pelora {
namespace {

// Binary mode keeps line endings as stored. A file that cannot be opened reads as an empty string,
// so absence has to be checked separately.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class AccentPaletteNotifierTest : public ::testing::Test {
  protected:
    // GoogleTest calls this after the registries local to the test body are gone but before dir_
    // is destroyed, so events still pending run while the scratch directory exists.
    void TearDown() override { drainPendingEvents(); }

    // A fresh run of the application: a new registry whose notifier has loaded.
    std::unique_ptr<Registry> start(std::optional<std::string> directory) {
        // Both lambdas hold their own copy of the directory, because the factory and the notifier
        // use it after this argument has gone out of scope.
        auto registry = std::make_unique<Registry>(
            std::vector<Override>{accentPaletteProvider.overrideWith([directory](Ref) {
                return std::make_shared<AccentPaletteNotifier>([directory] { return directory; });
            })});
        // Without this wait a test could read the state before the file was looked at, and the
        // cases that expect amber would pass without proving anything.
        runUntilComplete(registry->read(accentPaletteProvider)->loaded());
        return registry;
    }

    AppAccentPalette stateOf(Registry& registry) {
        return registry.read(accentPaletteProvider)->state();
    }

    testing::ScratchDir dir_;
    // Has to stay below dir_: members are initialized in declaration order, and this one calls
    // dir_.join.
    const std::string file_ = dir_.join("accent_palette.txt");
};

TEST(AppAccentPaletteTest, FromIdMatchesIdentifiersExactly) {
    for (const AppAccentPalette palette : kAllAccentPalettes) {
        EXPECT_EQ(accentPaletteFromId(paletteId(palette)), palette) << paletteId(palette);
    }
    // The identifier lookup does not trim, so a trailing newline makes mint unknown here. The load
    // test below accepts the same text from a file, so white space is removed before the lookup.
    for (const char* unknown : {"teal", "Mint", " mint", "", "mint\n"}) {
        EXPECT_EQ(accentPaletteFromId(unknown), AppAccentPalette::amber) << unknown;
    }
}

TEST_F(AccentPaletteNotifierTest, LoadsTheSavedPaletteWithoutRewritingTheFile) {
    struct Case {
        std::optional<std::string> content;  // absent: no file
        AppAccentPalette expected;
    };
    const std::vector<Case> cases = {
        {"mint\n", AppAccentPalette::mint},      {"  cyan\r\n", AppAccentPalette::cyan},
        {"teal", AppAccentPalette::amber},       {"Violet", AppAccentPalette::amber},
        {"", AppAccentPalette::amber},           {"\xFF\xFE", AppAccentPalette::amber},
        {std::nullopt, AppAccentPalette::amber},
    };
    for (const auto& c : cases) {
        // A new directory for each case keeps the file of an earlier case from being found by the
        // one that expects no file.
        testing::ScratchDir dir;
        const std::string file = dir.join("accent_palette.txt");
        if (c.content) {
            dir.writeFile("accent_palette.txt", *c.content);
        }
        auto registry = start(dir.path());
        EXPECT_EQ(stateOf(*registry), c.expected) << c.content.value_or("(no file)");
        // Loading must neither create a missing file nor, as the next check shows, normalize one:
        // the spaces and CRLF around cyan stay on disk.
        EXPECT_EQ(pathExists(file), c.content.has_value());
        if (c.content) {
            EXPECT_EQ(readAll(file), *c.content);
        }
    }
}

TEST_F(AccentPaletteNotifierTest, SelectPublishesAndPersistsOnlyChanges) {
    auto registry = start(dir_.path());
    std::vector<AppAccentPalette> published;
    auto sub = registry->listen(
        accentPaletteProvider,
        [&](AppAccentPalette, AppAccentPalette next) { published.push_back(next); });
    auto notifier = registry->read(accentPaletteProvider);

    runUntilComplete(notifier->select(AppAccentPalette::coral));
    EXPECT_EQ(notifier->state(), AppAccentPalette::coral);
    EXPECT_EQ(readAll(file_), "coral");

    // Marks the file behind the notifier's back. Choosing coral again is no change, so a needless
    // write would replace this text.
    dir_.writeFile("accent_palette.txt", "untouched");
    runUntilComplete(notifier->select(AppAccentPalette::coral));
    EXPECT_EQ(readAll(file_), "untouched");
    // The listener was added after loading had finished, so the single entry comes from the first
    // select; the repeated one published nothing.
    EXPECT_EQ(published, std::vector<AppAccentPalette>{AppAccentPalette::coral});

    runUntilComplete(notifier->select(AppAccentPalette::violet));
    // The new notifier shares no memory with the first, so violet can only have come from the
    // file.
    auto nextRun = start(dir_.path());
    EXPECT_EQ(stateOf(*nextRun), AppAccentPalette::violet);
}

TEST_F(AccentPaletteNotifierTest, SelectCreatesTheDirectoryAndSurvivesWhereItCannotWrite) {
    // Neither a nor a/b exists yet, so saving has to create both levels.
    const std::string nested = dir_.join("a/b");
    auto registry = start(nested);
    runUntilComplete(registry->read(accentPaletteProvider)->select(AppAccentPalette::mint));
    EXPECT_EQ(readAll(nested + "/accent_palette.txt"), "mint");

    dir_.writeFile("plain_file");
    // Two ways to be unable to save: no directory at all, and a path that is a regular file and so
    // cannot contain another. In both, select must complete without an error and keep copper as
    // the state.
    for (const std::optional<std::string>& directory :
         {std::optional<std::string>(), std::optional<std::string>(dir_.join("plain_file"))}) {
        auto run = start(directory);
        auto notifier = run->read(accentPaletteProvider);
        runUntilComplete(notifier->select(AppAccentPalette::copper));
        EXPECT_EQ(notifier->state(), AppAccentPalette::copper) << directory.value_or("(none)");
    }
    // The x is what writeFile puts in when no content is given; finding it again shows that the
    // failed save did not overwrite the file.
    EXPECT_EQ(readAll(dir_.join("plain_file")), "x");
}

}  // namespace
}  // namespace pelora
