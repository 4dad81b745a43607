#pragma once

#include <optional>
#include <string>
#include <vector>

#include "features/discovery/domain/discovery_state.h"
#include "l10n/app_localizations.h"

namespace pelora {

// One receiver of the selector: the selected one is marked ready; only receivers added
// by address can be removed.
struct SelectorRowModel {
    std::string id{};
    std::string name{};
    std::string protocolName{};
    bool selected = false;
    bool removable = false;
    std::string readyText{};
    std::string removeText{};

    bool operator==(const SelectorRowModel&) const = default;
};

// The lines shown instead of the list while it is empty.
struct SelectorEmptyBox {
    std::string line;
    std::string hint;

    bool operator==(const SelectorEmptyBox&) const = default;
};

// What the receiver selector shows: its header (the rescan button is disabled and
// spinning while a scan runs) and either the rows, in the list's order, or the empty box.
struct SelectorSheetModel {
    std::string title{};
    std::string scanAgainText{};
    std::string enterIpText{};
    bool scanning = false;
    std::optional<SelectorEmptyBox> emptyBox{};
    std::vector<SelectorRowModel> rows{};

    bool operator==(const SelectorSheetModel&) const = default;
};

SelectorSheetModel selectorSheetModel(const DiscoveryState& state, const AppLocalizations& texts);

}  // namespace pelora
