#pragma once

#include <string>

#include "l10n/app_localizations.h"

namespace pelora {

// What the home screen's compact-mode button shows: in normal mode the mini-window
// icon and "Mini window mode", in compact mode the expand icon, in the accent colour,
// and "Expand window".
struct CompactButtonLook {
    bool compact = false;
    std::string iconName;
    std::string text;

    bool operator==(const CompactButtonLook&) const = default;
};

CompactButtonLook compactButtonLook(bool compact, const AppLocalizations& texts);

}  // namespace pelora
