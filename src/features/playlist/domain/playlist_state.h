#pragma once

#include <optional>
#include <string>
#include <vector>

#include "features/playlist/domain/media_item.h"

namespace pelora {

// The fields a PlaylistState::copyWith call replaces; an absent field keeps its value.
struct PlaylistStateChanges {
    std::optional<std::vector<MediaItem>> items{};
    std::optional<std::string> activeItemId{};
    std::optional<bool> autoplay{};
    std::optional<bool> isLoading{};
    // Make activeItemId absent, whatever is given for it.
    bool clearActiveItem = false;
};

// The playlist. Only items are stored on disk; the default value is the one before the
// stored playlist is restored.
struct PlaylistState {
    std::vector<MediaItem> items{};  // in the user's order
    std::optional<std::string> activeItemId{};
    bool autoplay = true;
    bool isLoading = true;

    // Given items are moved in, not copied: a long list is copied once per change.
    PlaylistState copyWith(PlaylistStateChanges changes = {}) const;

    // The first item whose id is activeItemId; absent without one.
    std::optional<MediaItem> activeItem() const;
    // The position of that item; -1 without one.
    int activeIndex() const;

    bool operator==(const PlaylistState&) const = default;
};

}  // namespace pelora
