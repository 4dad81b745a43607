/*
 * Answers every question about a palette from one table of identifiers and colours. The
 * enumeration's value is the row number, so the rows must stay in the enumeration's order and a
 * new palette needs its row at the matching position.
 */
#include "features/preferences/domain/app_accent_palette.h"

#include <cstddef>

namespace pelora {
namespace {

struct PaletteColours {
    std::string_view id;
    Argb accent;
    Argb deepAccent;
    Argb onAccent;
};

// Indexed by the enumeration's value.
constexpr std::array<PaletteColours, kAllAccentPalettes.size()> kPalettes = {{
    {"amber", 0xFFF59E0B, 0xFFD97706, 0xFF140B00},
    {"coral", 0xFFFF6B4A, 0xFFE11D48, 0xFF180503},
    {"mint", 0xFF2DD4BF, 0xFF0D9488, 0xFF031614},
    {"violet", 0xFFA78BFA, 0xFF7C3AED, 0xFF100720},
    {"copper", 0xFFFB923C, 0xFFEA580C, 0xFF1A0902},
    {"cyan", 0xFF38BDF8, 0xFF0EA5E9, 0xFF04131C},
}};

const PaletteColours& coloursOf(AppAccentPalette palette) {
    // For example mint has the value 2 and so takes the third row. The index is not checked:
    // palette must be a real member.
    return kPalettes[static_cast<std::size_t>(palette)];
}

}  // namespace

std::string_view paletteId(AppAccentPalette palette) {
    return coloursOf(palette).id;
}

Argb paletteAccent(AppAccentPalette palette) {
    return coloursOf(palette).accent;
}

Argb paletteDeepAccent(AppAccentPalette palette) {
    return coloursOf(palette).deepAccent;
}

Argb paletteOnAccent(AppAccentPalette palette) {
    return coloursOf(palette).onAccent;
}

AppAccentPalette accentPaletteFromId(std::string_view id) {
    for (const AppAccentPalette palette : kAllAccentPalettes) {
        // Compares with the same identifiers that paletteId supplies for saving, so each saved
        // palette is found again.
        if (paletteId(palette) == id) {
            return palette;
        }
    }
    return kDefaultAccentPalette;
}

}  // namespace pelora
