/*
 * Derives a new state from an old one, which stays unchanged, and looks up the selected receiver
 * by id at each call.
 */
#include "features/discovery/domain/discovery_state.h"

#include <algorithm>

namespace pelora {

DiscoveryState DiscoveryState::copyWith(const DiscoveryStateChanges& changes) const {
    DiscoveryState next = *this;
    if (changes.receivers) {
        next.receivers = *changes.receivers;
    }
    if (changes.selectedReceiverId) {
        next.selectedReceiverId = changes.selectedReceiverId;
    }
    next.isScanning = changes.isScanning.value_or(isScanning);
    // Comes after the id is assigned, so that clearSelected wins when a call gives both.
    if (changes.clearSelected) {
        next.selectedReceiverId.reset();
    }
    return next;
}

std::optional<TvReceiver> DiscoveryState::selectedReceiver() const {
    if (!selectedReceiverId) {
        return std::nullopt;
    }
    const auto found =
        std::find_if(receivers.begin(), receivers.end(),
                     [this](const TvReceiver& r) { return r.id == *selectedReceiverId; });
    // Replacing receivers leaves the selected id alone, so it can name a receiver no longer
    // listed.
    if (found == receivers.end()) {
        return std::nullopt;
    }
    return *found;
}

}  // namespace pelora
