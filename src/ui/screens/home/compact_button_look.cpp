/*
 * Maps the compact-mode flag to the icon and translated text of the button that enters or leaves
 * that mode.
 */
#include "ui/screens/home/compact_button_look.h"

#include "ui/theme/app_icons.h"

namespace pelora {

CompactButtonLook compactButtonLook(bool compact, const AppLocalizations& texts) {
    if (compact) {
        return {true, std::string(AppIcons::expand), texts.expandWindow()};
    }
    return {false, std::string(AppIcons::compact), texts.miniWindowMode()};
}

}  // namespace pelora
