#pragma once

#include <string>

#include "features/discovery/domain/discovery_state.h"
#include "l10n/app_localizations.h"

namespace pelora {

// What the receiver button shows before its label.
enum class PillIndicator { readyDot, spinner, tvIcon };

// The receiver button's look: with a selected receiver its ready dot, its name in the
// primary text colour and an accent border; without one a spinner and "Searching…"
// while scanning, else a TV icon and "My TV", both in secondary colours.
struct ReceiverPillLook {
    PillIndicator indicator = PillIndicator::spinner;
    std::string label;
    bool selected = false;

    bool operator==(const ReceiverPillLook&) const = default;
};

ReceiverPillLook receiverPillLook(const DiscoveryState& state, const AppLocalizations& texts);

}  // namespace pelora
