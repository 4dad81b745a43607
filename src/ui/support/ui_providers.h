#pragma once

#include "core/registry/providers.h"
#include "ui/support/localizations_notifier.h"

namespace pelora {

// True while the window is in compact mode. The home screen's button and the tray
// change it; the application root resizes the window when it changes.
inline const StateProvider<bool> compactModeProvider{"compactModeProvider", false};

// The texts of the language in effect; every screen's texts come from here.
inline const NotifierProvider<LocalizationsNotifier> localizationsProvider{"localizationsProvider"};

// The catalogue in effect, for one-off reads.
inline const AppLocalizations& textsOf(Registry& registry) {
    return *registry.read(localizationsProvider)->state();
}

}  // namespace pelora
