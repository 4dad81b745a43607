#include "features/playlist/domain/playlist_state.h"

namespace pelora {

PlaylistState PlaylistState::copyWith(const PlaylistStateChanges& changes) const {
    PlaylistState next = *this;
    if (changes.items) {
        next.items = *changes.items;
    }
    if (changes.activeItemId) {
        next.activeItemId = changes.activeItemId;
    }
    next.autoplay = changes.autoplay.value_or(autoplay);
    next.isLoading = changes.isLoading.value_or(isLoading);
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
