#pragma once

#include <optional>
#include <string>
#include <vector>

#include "features/discovery/domain/tv_receiver.h"

namespace pelora {

// The fields a DiscoveryState::copyWith call replaces; an absent field keeps its value.
struct DiscoveryStateChanges {
    std::optional<std::vector<TvReceiver>> receivers{};
    std::optional<std::string> selectedReceiverId{};
    std::optional<bool> isScanning{};
    // Make selectedReceiverId absent, whatever is given for it.
    bool clearSelected = false;
};

// The receivers the user can cast to and the user's choice among them. The default
// value is the initial one: no receivers, no selection, scanning.
struct DiscoveryState {
    std::vector<TvReceiver> receivers{};  // sorted, ids unique
    std::optional<std::string> selectedReceiverId{};
    bool isScanning = true;

    DiscoveryState copyWith(const DiscoveryStateChanges& changes = {}) const;

    // The first listed receiver whose id is selectedReceiverId; absent without one.
    std::optional<TvReceiver> selectedReceiver() const;
};

}  // namespace pelora
