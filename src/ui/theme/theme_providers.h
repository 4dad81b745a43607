/*
 * Declares the registry providers through which the rest of the program reaches the accent palette
 * and locale notifiers.
 */
#pragma once

#include "core/registry/providers.h"
#include "ui/theme/accent_palette_notifier.h"
#include "ui/theme/app_locale_notifier.h"

namespace pelora {

inline const NotifierProvider<AccentPaletteNotifier> accentPaletteProvider{"accentPaletteProvider"};

inline const NotifierProvider<AppLocaleNotifier> appLocaleProvider{"appLocaleProvider"};

}  // namespace pelora
