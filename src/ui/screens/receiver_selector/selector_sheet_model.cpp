/*
 * Turns the discovery state and the texts of the current language into the plain values that the
 * selector displays. It touches no widgets and keeps nothing between calls.
 */
#include "ui/screens/receiver_selector/selector_sheet_model.h"

namespace pelora {

SelectorSheetModel selectorSheetModel(const DiscoveryState& state, const AppLocalizations& texts) {
    SelectorSheetModel model{.title = texts.myTv(),
                             .scanAgainText = texts.scanAgain(),
                             .enterIpText = texts.enterIp(),
                             .scanning = state.isScanning};
    if (state.receivers.empty()) {
        // Only an empty list gets this box, and then no rows, so the two are not shown together; a
        // running scan changes just the first line.
        model.emptyBox =
            SelectorEmptyBox{state.isScanning ? texts.searchingTv() : texts.noTvDetected(),
                             texts.cantSeeTvSubtitle()};
        return model;
    }
    const auto selected = state.selectedReceiver();
    for (const TvReceiver& receiver : state.receivers) {
        // With no selection each row is unmarked; otherwise the ids are compared, not the whole
        // receivers.
        const bool isSelected = selected && selected->id == receiver.id;
        model.rows.push_back({.id = receiver.id,
                              .name = receiver.name,
                              .protocolName = std::string(displayName(receiver.protocol)),
                              .selected = isSelected,
                              .removable = receiver.isManual,
                              .readyText = isSelected ? texts.tvReady() : std::string(),
                              .removeText = receiver.isManual ? texts.removeTv() : std::string()});
    }
    return model;
}

}  // namespace pelora
