#pragma once

#include <optional>
#include <string>

#include "features/cast_protocols/domain/cast_session_state.h"
#include "features/discovery/domain/tv_receiver.h"
#include "features/playlist/domain/playlist_state.h"
#include "l10n/app_localizations.h"

namespace pelora {

// Below this width (logical pixels) the bar stacks its groups; from it on, two rows.
inline constexpr int kControlBarWideFrom = 460;

inline bool isCompactControlBarWidth(int width) {
    return width < kControlBarWideFrom;
}

// The banner above the main area while a cast is being prepared.
enum class ConversionBanner { none, compatibilityFallback, convertingFormat };

// Everything the control bar shows except the position, for one set of states. The
// position (slider value and elapsed time) is a model of its own, so that a position
// tick shows nothing else again.
struct ControlBarLook {
    // Without entries and without a cast the bar takes no space.
    bool shown = false;
    bool compact = false;
    // The border takes the accent colour.
    bool playing = false;

    std::optional<std::string> errorMessage{};
    bool conversionShown = false;
    ConversionBanner banner = ConversionBanner::none;
    std::string bannerText;

    std::string title;
    bool spinning = false;
    std::string statusLine;
    // The status line in the success colour (else the secondary text colour).
    bool statusSucceeds = false;
    std::optional<std::string> badge{};

    bool previousShown = false;
    bool nextShown = false;
    bool playPauseShowsPause = false;
    std::string previousText;
    std::string playPauseText;
    std::string stopText;
    std::string nextText;

    // The progress and volume groups, shown while a cast is active.
    bool progressShown = false;
    bool positionEnabled = false;
    double sliderMax = 1;
    std::string totalText;
    std::string positionText;

    std::string muteIcon;
    // The muted icon is drawn in the error colour.
    bool muteIconIsError = false;
    std::string muteText;
    bool volumeEnabled = false;
    double volume = 0;
    std::string volumeText;

    bool operator==(const ControlBarLook&) const = default;
};

// The position slider and the elapsed time.
struct ControlBarPosition {
    double sliderValue = 0;
    std::string elapsedText;

    bool operator==(const ControlBarPosition&) const = default;
};

ControlBarLook controlBarLook(const CastSessionState& session, const PlaylistState& playlist,
                              const std::optional<TvReceiver>& receiver,
                              const AppLocalizations& texts, bool compact);

// dragPositionMs: where the user holds the slider, absent when not dragging.
ControlBarPosition controlBarPosition(const CastSessionState& session,
                                      std::optional<double> dragPositionMs);

// The status line under the title.
std::string controlBarStatusLine(const CastSessionState& session,
                                 const std::optional<TvReceiver>& receiver,
                                 const AppLocalizations& texts);

// The mute button's icon for a volume of 0..1.
std::string muteIconFor(double volume);

}  // namespace pelora
