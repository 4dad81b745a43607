#pragma once

#include <array>
#include <string_view>

#include "features/preferences/domain/theme_colours.h"

namespace pelora {

// The user's choice of accent colour; the whole theme is built from it.
enum class AppAccentPalette { amber, coral, mint, violet, copper, cyan };

inline constexpr AppAccentPalette kDefaultAccentPalette = AppAccentPalette::amber;

// Every palette, in the order the settings list them.
inline constexpr std::array<AppAccentPalette, 6> kAllAccentPalettes = {
    AppAccentPalette::amber,  AppAccentPalette::coral,  AppAccentPalette::mint,
    AppAccentPalette::violet, AppAccentPalette::copper, AppAccentPalette::cyan};

// The stable identifier stored in the preference file: the member name.
std::string_view paletteId(AppAccentPalette palette);
Argb paletteAccent(AppAccentPalette palette);
// Not used by the theme; kept with the palette for screens that want a darker shade.
Argb paletteDeepAccent(AppAccentPalette palette);
// Text and icons drawn on the accent.
Argb paletteOnAccent(AppAccentPalette palette);

// The palette whose identifier is exactly id (case-sensitive); amber when none is.
AppAccentPalette accentPaletteFromId(std::string_view id);

}  // namespace pelora
