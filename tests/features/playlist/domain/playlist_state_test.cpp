/*
 * Checks PlaylistState as a plain value: its defaults, its copyWith and the lookup of the active
 * item. The active item is stored only as an id, so activeItem and activeIndex search the list for
 * it and must agree, including when the id is absent or matches nothing.
 */
#include "features/playlist/domain/playlist_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelora {
namespace {

MediaItem item(std::string id, std::string title) {
    MediaItem i;
    i.id = std::move(id);
    // Reads title before the next statement moves it away; swapped, the path would be built from a
    // moved-from string.
    i.filePath = "/videos/" + title + ".mp4";
    i.title = std::move(title);
    return i;
}

TEST(PlaylistStateTest, StartsEmptyLoadingWithAutoplay) {
    const PlaylistState state;
    EXPECT_TRUE(state.items.empty());
    EXPECT_FALSE(state.activeItemId);
    EXPECT_TRUE(state.autoplay);
    EXPECT_TRUE(state.isLoading);
    EXPECT_FALSE(state.activeItem());
    EXPECT_EQ(state.activeIndex(), -1);
}

TEST(PlaylistStateTest, CopyWithKeepsWhatIsNotGivenAndClearsOnlyThroughTheFlag) {
    PlaylistState base;
    base.items = {item("a", "Un"), item("b", "Deux")};
    base.activeItemId = "b";

    EXPECT_EQ(base.copyWith(), base);

    PlaylistState loaded = base;
    loaded.isLoading = false;
    loaded.autoplay = false;
    EXPECT_EQ(base.copyWith({.autoplay = false, .isLoading = false}), loaded);

    // The flag wins over an id given in the same call, so the result has no active item, neither a
    // nor the former b.
    const PlaylistState cleared = base.copyWith({.activeItemId = "a", .clearActiveItem = true});
    EXPECT_FALSE(cleared.activeItemId);
    EXPECT_EQ(cleared.items, base.items);

    // A given empty list replaces the items; only an absent one keeps them.
    EXPECT_TRUE(base.copyWith({.items = std::vector<MediaItem>{}}).items.empty());
}

TEST(PlaylistStateTest, ActiveItemAndIndexFollowTheFirstItemWithTheActiveId) {
    PlaylistState state;
    // Two items share the id b. The search stops at the first, so b gives index 1 and the title
    // Deux, not index 2 and Doublon.
    state.items = {item("a", "Un"), item("b", "Deux"), item("b", "Doublon")};
    struct Case {
        std::optional<std::string> activeId;
        int index;
        std::optional<std::string> title;
    };
    const std::vector<Case> cases = {
        {"a", 0, "Un"},
        {"b", 1, "Deux"},
        {"missing", -1, std::nullopt},
        {std::nullopt, -1, std::nullopt},
    };
    for (const Case& c : cases) {
        state.activeItemId = c.activeId;
        EXPECT_EQ(state.activeIndex(), c.index) << c.activeId.value_or("(absent)");
        const auto active = state.activeItem();
        EXPECT_EQ(active ? std::optional<std::string>(active->title) : std::nullopt, c.title);
    }
}

}  // namespace
}  // namespace pelora
