/*
 * Derives changed playlist states from an existing one and finds the active entry by scanning the
 * list for its id. An activeItemId that matches no item is treated like an absent one.
 */
#include "features/playlist/domain/playlist_state.h"

#include <utility>

namespace pelora {

PlaylistState PlaylistState::copyWith(PlaylistStateChanges changes) const {
    PlaylistState next{.items = changes.items ? std::move(*changes.items) : items,
                       .activeItemId = changes.activeItemId ? changes.activeItemId : activeItemId,
                       .autoplay = changes.autoplay.value_or(autoplay),
                       .isLoading = changes.isLoading.value_or(isLoading)};
    // Runs after the fields are filled in, so the clear flag wins over an id given in the same
    // change.
    if (changes.clearActiveItem) {
        next.activeItemId.reset();
    }
    return next;
}

std::optional<MediaItem> PlaylistState::activeItem() const {
    const int index = activeIndex();
    if (index < 0) {
        return std::nullopt;
    }
    return items[static_cast<std::size_t>(index)];
}

int PlaylistState::activeIndex() const {
    if (!activeItemId) {
        return -1;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].id == *activeItemId) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace pelora
