/*
 * Turns the session, the playlist and the selected receiver into plain values for the bar to draw,
 * without touching a widget. controlBarLook asks the shared playback control rules first and
 * derives texts, icons and flags from their answer, while controlBarPosition works out the slider
 * value and elapsed text separately. Both get the slider's upper end from sliderMaxOf, so a value
 * from one fits the range set from the other. Nothing is remembered between calls: a caller that
 * changes an input has to ask for a new model.
 */
#include "ui/components/playback_control_bar/control_bar_look.h"

#include <algorithm>
#include <cmath>

#include "core/utils/formatters.h"
#include "features/cast_protocols/application/playback_control_rules.h"
#include "features/cast_protocols/application/playback_session_notifier.h"
#include "l10n/cast_error_messages.h"
#include "ui/theme/app_icons.h"

namespace pelora {
namespace {

using std::chrono::microseconds;

// The session's times in whole milliseconds, as the slider counts them.
double wholeMilliseconds(microseconds time) {
    // Integer division drops the rest below a millisecond: 1,999 microseconds count as 1, and 999
    // as 0.
    return static_cast<double>(time.count() / 1000);
}

// The slider's upper end. A duration that is negative, zero or under a millisecond gives 1, so the
// range never collapses and the clamp in controlBarPosition keeps its lower bound below its upper
// one.
double sliderMaxOf(const CastSessionState& session) {
    const double durationMs = wholeMilliseconds(session.duration);
    return durationMs > 0 ? durationMs : 1;
}

// The first source present wins: the session's media title, then the playlist's active item, then
// a general label. Only presence is tested, so an empty session title still hides the playlist's.
std::string titleOf(const CastSessionState& session, const PlaylistState& playlist,
                    const AppLocalizations& texts) {
    if (session.activeMediaTitle) {
        return Formatters::cleanVideoTitle(*session.activeMediaTitle);
    }
    if (auto active = playlist.activeItem()) {
        return Formatters::cleanVideoTitle(active->title);
    }
    return texts.remoteControl();
}

}  // namespace

std::string controlBarStatusLine(const CastSessionState& session,
                                 const std::optional<TvReceiver>& receiver,
                                 const AppLocalizations& texts) {
    // Stands in for the receiver's name in the states that mention one. Idle doesn't use it,
    // because without a receiver it needs another sentence, not another name.
    const std::string receiverLabel = receiver ? receiver->name : texts.yourTv();
    switch (session.status) {
        case CastPlaybackStatus::idle:
            return receiver ? texts.readyToCastOn(receiver->name) : texts.selectTvToCast();
        case CastPlaybackStatus::connecting:
            return texts.connectingToTv(receiverLabel);
        case CastPlaybackStatus::buffering:
            return texts.preparingVideo();
        case CastPlaybackStatus::playing:
            return texts.playingOnTv(receiverLabel);
        case CastPlaybackStatus::paused:
            return texts.pausedOnTv(receiverLabel);
        case CastPlaybackStatus::finished:
            return texts.playbackFinished();
        case CastPlaybackStatus::error:
            return texts.playbackError();
    }
    // The switch has no default, which lets a compiler warn about a status without a case. A value
    // outside the enum ends up here and reads as an error.
    return texts.playbackError();
}

std::string muteIconFor(double volume) {
    // The limit itself counts as muted. controlBarLook repeats this comparison for the error
    // colour and the button text, so both places must change together or icon and text disagree.
    if (volume <= PlaybackSessionNotifier::kAudibleVolume) {
        return std::string(AppIcons::volumeMuted);
    }
    // 0.5 already counts as high; 0.49 no longer does.
    if (volume >= 0.5) {
        return std::string(AppIcons::volumeHigh);
    }
    return std::string(AppIcons::volumeLow);
}

ControlBarLook controlBarLook(const CastSessionState& session, const PlaylistState& playlist,
                              const std::optional<TvReceiver>& receiver,
                              const AppLocalizations& texts, bool compact) {
    const PlaybackControlRules rules =
        playbackControlRules(session, playlist, receiver.has_value());
    ControlBarLook look;
    look.shown = rules.controlsShown;
    // A hidden bar keeps the default for every other field, compact included, so two hidden looks
    // are equal whatever the session or the width.
    if (!look.shown) {
        return look;
    }
    look.compact = compact;
    look.playing = session.status == CastPlaybackStatus::playing;

    if (session.errorCode) {
        look.errorMessage = castErrorText(texts, *session.errorCode, session.errorArg);
    }
    const bool preparing = session.status == CastPlaybackStatus::connecting ||
                           session.status == CastPlaybackStatus::buffering;
    // An error displaces the conversion block even while the status is still connecting or
    // buffering. The spinner follows preparing alone and keeps turning.
    look.conversionShown = preparing && !session.errorCode;
    if (look.conversionShown) {
        // The fallback wins when both flags are set. With neither, the block is shown without a
        // banner.
        if (session.isCompatibilityFallback) {
            look.banner = ConversionBanner::compatibilityFallback;
            look.bannerText = texts.compatibilityFallbackBanner();
        } else if (session.isConvertingFormat) {
            look.banner = ConversionBanner::convertingFormat;
            look.bannerText = texts.convertingVideoBanner();
        }
    }

    look.title = titleOf(session, playlist, texts);
    look.spinning = preparing;
    look.statusLine = controlBarStatusLine(session, receiver, texts);
    look.statusSucceeds = look.playing;
    // Only running playback carries the badge; pausing removes it although the fallback flag is
    // still set.
    if (session.isCompatibilityFallback && look.playing) {
        look.badge = texts.compatibilityModeBadge();
    }

    look.previousShown = rules.previousShown;
    look.nextShown = rules.nextShown;
    look.playPauseShowsPause = rules.playPauseShowsPause;
    look.previousText = texts.previousVideo();
    // Chosen by the same rule as the icon rather than by look.playing, so the button's picture and
    // text can't contradict each other.
    look.playPauseText = rules.playPauseShowsPause ? texts.pauseVideo() : texts.playVideo();
    look.stopText = texts.stopOnTv();
    look.nextText = texts.nextVideo();

    look.progressShown = rules.positionShown;
    // Otherwise the fields below stay at their defaults, and a volume change doesn't alter the
    // look.
    if (look.progressShown) {
        look.positionEnabled = rules.positionEnabled;
        look.sliderMax = sliderMaxOf(session);
        look.totalText = Formatters::duration(
            rules.positionEnabled ? std::optional<microseconds>(session.duration) : std::nullopt);
        look.positionText = texts.playbackPosition();
        // Clamped once, before anything judges it: 1.3 becomes 1 and -0.2 becomes 0 for the
        // slider, icon and text alike.
        const double volume = std::clamp(session.volume, 0.0, 1.0);
        look.volume = volume;
        look.muteIcon = muteIconFor(volume);
        look.muteIconIsError = volume <= PlaybackSessionNotifier::kAudibleVolume;
        look.muteText = look.muteIconIsError ? texts.unmuteSound() : texts.muteSound();
        look.volumeEnabled = rules.volumeEnabled;
        look.volumeText = texts.volumeLevel();
    }
    return look;
}

ControlBarPosition controlBarPosition(const CastSessionState& session,
                                      std::optional<double> dragPositionMs) {
    // Without an active cast the slider rests at 0 and the elapsed text is empty.
    if (!isActive(session.status)) {
        return {};
    }
    // A held slider takes precedence over the session's position, so ticks arriving during a drag
    // don't pull the knob away. With a duration of 60,000 ms, a position of 61,500 is cut to
    // 60,000.
    const double sliderMax = sliderMaxOf(session);
    const double value =
        std::clamp(dragPositionMs.value_or(wholeMilliseconds(session.position)), 0.0, sliderMax);
    ControlBarPosition position;
    // An unknown duration leaves the slider at its start, whatever the position.
    position.sliderValue = session.duration.count() / 1000 > 0 ? value : 0;
    position.elapsedText =
        Formatters::duration(microseconds(static_cast<std::int64_t>(std::llround(value * 1000))));
    return position;
}

}  // namespace pelora
