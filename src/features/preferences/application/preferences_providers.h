/*
 * Declares the registry entries for the two preference notifiers; being inline, each is one object
 * shared by every including source.
 */
#pragma once

#include "core/registry/providers.h"
#include "features/preferences/application/accent_palette_notifier.h"
#include "features/preferences/application/app_locale_notifier.h"

namespace pelora {

inline const NotifierProvider<AccentPaletteNotifier> accentPaletteProvider{"accentPaletteProvider"};

inline const NotifierProvider<AppLocaleNotifier> appLocaleProvider{"appLocaleProvider"};

}  // namespace pelora
