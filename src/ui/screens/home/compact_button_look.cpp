#include "ui/screens/home/compact_button_look.h"

namespace pelora {

CompactButtonLook compactButtonLook(bool compact, const AppLocalizations& texts) {
    if (compact) {
        return {true, "view-fullscreen-symbolic", texts.expandWindow()};
    }
    return {false, "window-restore-symbolic", texts.miniWindowMode()};
}

}  // namespace pelora
