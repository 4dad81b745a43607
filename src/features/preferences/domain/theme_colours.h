#pragma once

#include <cstdint>

namespace pelora {

// A 32-bit colour, alpha in the top byte: 0xAARRGGBB.
using Argb = std::uint32_t;

// The fixed colours of the one dark theme, by role; screens use them directly.
struct ThemeColours {
    ThemeColours() = delete;

    // Native window background before the first frame.
    static constexpr Argb windowBackground = 0xFF0B0E14;
    // Pages and the title bar.
    static constexpr Argb pageBackground = 0xFF0E1117;
    // Cards, panels.
    static constexpr Argb surface = 0xFF161B24;
    // Chips, snack bars, pop-up lists, badges.
    static constexpr Argb raisedSurface = 0xFF1F2633;
    // One-pixel borders and dividers.
    static constexpr Argb outline = 0xFF2B3445;
    // Text and icons on surfaces.
    static constexpr Argb primaryText = 0xFFF8FAFC;
    // Captions, inactive icons.
    static constexpr Argb secondaryText = 0xFF9CA3AF;
    // Running or positive state.
    static constexpr Argb success = 0xFF34D399;
    // Stopped state.
    static constexpr Argb warning = 0xFFFBBF24;
    static constexpr Argb error = 0xFFF87171;
};

}  // namespace pelora
