/*
 * Picks the look by priority: a selected receiver wins even while a scan is running, and scanning
 * wins over the plain TV icon.
 */
#include "ui/screens/receiver_selector/receiver_pill_look.h"

namespace pelora {

ReceiverPillLook receiverPillLook(const DiscoveryState& state, const AppLocalizations& texts) {
    if (auto selected = state.selectedReceiver()) {
        return {PillIndicator::readyDot, selected->name, true};
    }
    if (state.isScanning) {
        return {PillIndicator::spinner, texts.searchingTv(), false};
    }
    return {PillIndicator::tvIcon, texts.myTv(), false};
}

}  // namespace pelora
