/*
 * Checks that the chosen language is read from app_locale.txt, validated and saved, with an absent
 * value meaning that the system language is followed. Each test starts a registry on a scratch
 * directory and waits for loading before it reads the state or calls select. Validation applies on
 * both paths: an unknown code ends up as no choice whether it comes from the file or from a
 * caller. The word system stands for that absent value on disk.
 */
#include "features/preferences/application/app_locale_notifier.h"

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
#include "l10n/supported_languages.h"
#include "support/scratch_dir.h"

namespace pelora {
namespace {

using Language = std::optional<std::string>;

// An unopenable file gives an empty string, which no step below expects, so a file that went
// missing fails the comparison.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class AppLocaleNotifierTest : public ::testing::Test {
  protected:
    // Runs while dir_ still exists, since fixture members are destroyed only after it; registries
    // created in a test body are already gone by then.
    void TearDown() override { drainPendingEvents(); }

    // A fresh run of the application: a new registry whose notifier has loaded.
    std::unique_ptr<Registry> start(std::optional<std::string> directory) {
        auto registry = std::make_unique<Registry>(
            std::vector<Override>{appLocaleProvider.overrideWith([directory](Ref) {
                return std::make_shared<AppLocaleNotifier>([directory] { return directory; });
            })});
        // Loading is asynchronous. Returning earlier would let a test see the initial absent value
        // and mistake it for a rejected code.
        runUntilComplete(registry->read(appLocaleProvider)->loaded());
        return registry;
    }

    testing::ScratchDir dir_;
    // Depends on dir_ being declared first, as members are initialized in the order they are
    // declared.
    const std::string file_ = dir_.join("app_locale.txt");
};

TEST_F(AppLocaleNotifierTest, LoadsValidCodesAndIgnoresTheRest) {
    struct Case {
        std::optional<std::string> content;  // absent: no file
        Language expected;
    };
    // White space around a code is trimmed, but the code itself must match exactly: FR fails on
    // case, pt-BR on its region and it because that language is not supported. They all end as no
    // choice, the same as system.
    const std::vector<Case> cases = {
        {"zh", "zh"},
        {" fr\n", "fr"},
        {"system", std::nullopt},
        {"", std::nullopt},
        {"it", std::nullopt},
        {"FR", std::nullopt},
        {"pt-BR", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        testing::ScratchDir dir;
        if (c.content) {
            dir.writeFile("app_locale.txt", *c.content);
        }
        auto registry = start(dir.path());
        EXPECT_EQ(registry->read(appLocaleProvider)->state(), c.expected)
            << c.content.value_or("(no file)");
        // Loading alone must not create the file when there was none.
        EXPECT_EQ(pathExists(dir.join("app_locale.txt")), c.content.has_value());
    }
    // Guards against a language that is listed as supported but refused when loaded.
    for (const auto& language : kSupportedLanguages) {
        testing::ScratchDir dir;
        dir.writeFile("app_locale.txt", std::string(language.code));
        EXPECT_EQ(start(dir.path())->read(appLocaleProvider)->state(), Language(language.code));
    }
}

TEST_F(AppLocaleNotifierTest, SelectWritesOnlyRealChanges) {
    struct Step {
        Language chosen;
        Language expectedState;
        std::optional<std::string> expectedFile;  // absent: left as it was
    };
    // The steps share one notifier, so their order matters: each starts from the state the
    // previous one left. What counts as a change is judged after validation. The code it turns
    // into no choice while there is none, so nothing is written; DE does the same while de is
    // active, which is a change and writes system.
    const std::vector<Step> steps = {
        {std::nullopt, std::nullopt, std::nullopt},  // already following the system
        {"it", std::nullopt, std::nullopt},          // unknown: following the system
        {"de", "de", "de"},
        {"de", "de", std::nullopt},
        {"DE", std::nullopt, "system"},
        {"ar", "ar", "ar"},
        {std::nullopt, std::nullopt, "system"},
    };
    auto registry = start(dir_.path());
    auto notifier = registry->read(appLocaleProvider);
    for (const auto& step : steps) {
        // Puts a known text back before every step, so a skipped write can be told from one that
        // repeats the same code. The notifier has already loaded, and the expected states show
        // that this text does not reach it.
        dir_.writeFile("app_locale.txt", "before");
        runUntilComplete(notifier->select(step.chosen));
        EXPECT_EQ(notifier->state(), step.expectedState) << step.chosen.value_or("(absent)");
        EXPECT_EQ(readAll(file_), step.expectedFile.value_or("before"))
            << step.chosen.value_or("(absent)");
    }
}

TEST_F(AppLocaleNotifierTest, ChoiceSurvivesARestartOrHoldsForTheRunWhenUnwritable) {
    {
        // The inner block destroys this registry before the next one starts, so hi has to come
        // back from disk.
        auto registry = start(dir_.path());
        runUntilComplete(registry->read(appLocaleProvider)->select("hi"));
    }
    EXPECT_EQ(start(dir_.path())->read(appLocaleProvider)->state(), Language("hi"));

    dir_.writeFile("plain_file");
    // The second path runs through a regular file, so the directory can neither exist nor be
    // created. As with no directory at all, select must still complete and es must hold for this
    // run.
    for (const std::optional<std::string>& directory :
         {std::optional<std::string>(), std::optional<std::string>(dir_.join("plain_file/x"))}) {
        auto registry = start(directory);
        auto notifier = registry->read(appLocaleProvider);
        runUntilComplete(notifier->select("es"));
        EXPECT_EQ(notifier->state(), Language("es")) << directory.value_or("(none)");
    }
}

}  // namespace
}  // namespace pelora
