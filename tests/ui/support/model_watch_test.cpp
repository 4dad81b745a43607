/*
 * Each test builds a ModelWatch from one function that derives a model out of the registry and
 * another that receives the model to show, names the providers to follow with on(), then calls
 * start(), which shows once straight away. State is then changed through notifiers read from the
 * same registry, and the number and content of the shows tell which changes got through. The
 * language test does this over the preference and localization providers, where loading and
 * selecting are asynchronous and are run to completion before anything is checked.
 */
#include "ui/support/model_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/async/main_loop.h"
#include "core/registry/providers.h"
#include "features/preferences/application/preferences_providers.h"
#include "support/scratch_dir.h"
#include "ui/support/ui_providers.h"

namespace pelora {
namespace {

struct Position {
    int seconds = 0;
    std::string title;
};
const StateProvider<Position> positionProvider{"position", Position{}};
const StateProvider<bool> pausedProvider{"paused", false};

// What a title label would show: only the title, never the position.
struct TitleModel {
    std::string title;
    bool paused = false;
    // Compares both fields, so a model counts as the same only when title and paused both match.
    bool operator==(const TitleModel&) const = default;
};

TEST(ModelWatchTest, ShowsOnlyWhenTheComponentsOwnInputsChange) {
    Registry registry;
    std::vector<TitleModel> shown;
    ModelWatch<TitleModel> watch(
        registry,
        [](Registry& r) {
            return TitleModel{r.read(positionProvider)->state().title,
                              r.read(pausedProvider)->state()};
        },
        [&](const TitleModel& model) { shown.push_back(model); });
    watch.on(positionProvider).on(pausedProvider).start();
    ASSERT_EQ(shown.size(), 1u);

    auto position = registry.read(positionProvider);
    // The title stays empty as in the initial state, so all five positions derive the same model,
    // {"", false}.
    for (int tick = 1; tick <= 5; ++tick) {
        position->set({tick, ""});
    }
    EXPECT_EQ(shown.size(), 1u) << "position ticks leave the title alone";

    position->set({6, "Film"});
    // One show came from start(), {"Film", false} from the title and {"Film", true} from this
    // change: three in all.
    registry.read(pausedProvider)->set(true);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown.back(), (TitleModel{"Film", true}));
}

TEST(ModelWatchTest, StopsFollowingWhenItGoesAway) {
    Registry registry;
    int shows = 0;
    {
        // The watch lives only in this inner scope while the registry outlives it, so the later
        // change meets a provider whose follower is gone.
        ModelWatch<bool> watch(
            registry, [](Registry& r) { return r.read(pausedProvider)->state(); },
            [&](const bool&) { ++shows; });
        watch.on(pausedProvider).start();
    }
    registry.read(pausedProvider)->set(true);
    EXPECT_EQ(shows, 1);
}

TEST(LocalizationsTest, FollowTheLanguageChoiceAndKeepTheCatalogueForTheSameLanguage) {
    testing::ScratchDir dir;
    const std::string path = dir.path();
    Registry registry({appLocaleProvider.overrideWith(
        [path](Ref) { return std::make_shared<AppLocaleNotifier>([path] { return path; }); })});
    // Loading ends before the watch starts, so the first tooltip already reflects the loaded
    // choice.
    runUntilComplete(registry.read(appLocaleProvider)->loaded());
    std::vector<std::string> tooltips;
    ModelWatch<std::string> watch(
        registry, [](Registry& r) { return textsOf(r).miniWindowMode(); },
        [&](const std::string& text) { tooltips.push_back(text); });
    watch.on(localizationsProvider).start();
    auto catalogue = registry.read(localizationsProvider)->state();

    runUntilComplete(registry.read(appLocaleProvider)->select("en"));
    EXPECT_EQ(registry.read(localizationsProvider)->state(), catalogue)
        << "the system language (English here) chosen explicitly is the same catalogue";

    runUntilComplete(registry.read(appLocaleProvider)->select("fr"));
    runUntilComplete(registry.read(appLocaleProvider)->select("ar"));
    EXPECT_EQ(textsOf(registry).languageCode(), "ar");
    EXPECT_TRUE(textsOf(registry).isRightToLeft());
    // The shows are start(), "fr" and "ar"; choosing "en" added none because the catalogue stayed
    // the same.
    ASSERT_EQ(tooltips.size(), 3u);
    EXPECT_EQ(tooltips[0], "Mini window mode");
    EXPECT_NE(tooltips[1], tooltips[0]);
    EXPECT_NE(tooltips[2], tooltips[1]);
}

}  // namespace
}  // namespace pelora
