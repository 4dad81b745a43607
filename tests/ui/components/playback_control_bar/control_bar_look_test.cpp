/*
 * Checks how the control bar's texts, icons and visibility are derived from a cast session, a
 * playlist and an optional receiver, without building a widget. Most tests are tables: each row
 * sets a few session fields, calls controlBarLook and compares the result, with the row's input in
 * the failure message. What follows a drag of the slider comes from controlBarPosition, which
 * takes the drag apart from the session. The small builders below supply ordinary inputs, so that
 * a test spells out only what it is about.
 */
#include "ui/components/playback_control_bar/control_bar_look.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "l10n/app_localizations_languages.h"
#include "ui/theme/app_icons.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;
using Status = CastPlaybackStatus;

// Tables that spell out their expected texts hold the English wording, so a change to those texts
// has to be made there too.
const AppLocalizationsEn kTexts;

// Of these fields only the name shows up in the expected texts, as in "Playing on Salon".
TvReceiver salon() {
    TvReceiver receiver;
    receiver.id = "dlna:127.0.0.1:49152";
    receiver.name = "Salon";
    receiver.host = "127.0.0.1";
    receiver.port = 49152;
    receiver.protocol = CastProtocolType::dlna;
    return receiver;
}

// Entries get the ids id-0, id-1 and so on, and the first is the active one. With a count of 0 the
// list is empty and no entry is active.
PlaylistState entries(int count) {
    PlaylistState playlist;
    for (int i = 0; i < count; ++i) {
        MediaItem item;
        item.id = "id-" + std::to_string(i);
        // Underscore and dot are there on purpose: the title test expects them cleaned into
        // spaces.
        item.title = "summer_holiday." + std::to_string(i);
        item.filePath = "/videos/" + item.id + ".mp4";
        playlist.items.push_back(item);
    }
    // front() on an empty vector is undefined.
    if (count > 0) {
        playlist.activeItemId = playlist.items.front().id;
    }
    return playlist;
}

// The other fields keep their initial values, so no error, title or duration comes in unless a
// test sets it.
CastSessionState sessionIn(Status status) {
    return kInitialCastSessionState.copyWith({.status = status});
}

// Idle, connecting and playing are tried with and without a receiver, since their line changes.
// Buffering, finished and error are given one and still do not name it.
TEST(ControlBarLookTest, StatusLineFollowsTheStatusAndNamesTheReceiver) {
    struct Case {
        Status status;
        bool receiver;
        const char* line;
    };
    const Case cases[] = {
        {Status::idle, true, "Ready to cast on Salon"},
        {Status::idle, false, "Select your TV above to start playback"},
        {Status::connecting, true, "Connecting to Salon…"},
        {Status::connecting, false, "Connecting to your TV…"},
        {Status::buffering, true, "Preparing video on TV…"},
        {Status::playing, true, "Playing on Salon"},
        {Status::playing, false, "Playing on your TV"},
        {Status::paused, true, "Paused on Salon"},
        {Status::finished, true, "Playback finished"},
        {Status::error, true, "Unable to play this video on TV"},
    };
    for (const Case& c : cases) {
        // The two branches have no common type, so the receiver is wrapped in an optional
        // explicitly.
        const auto receiver = c.receiver ? std::optional<TvReceiver>(salon()) : std::nullopt;
        const ControlBarLook look =
            controlBarLook(sessionIn(c.status), entries(1), receiver, kTexts, false);
        EXPECT_EQ(look.statusLine, c.line) << toString(c.status);
        // Green while playing only; the spinner while the cast is being prepared.
        EXPECT_EQ(look.statusSucceeds, c.status == Status::playing) << toString(c.status);
        // Both preparing states spin: connecting and buffering give true, the other rows false.
        EXPECT_EQ(look.spinning, c.status == Status::connecting || c.status == Status::buffering)
            << toString(c.status);
    }
}

// The banner follows the error code, not the status: each row sets both, and the check after the
// loop has the error status without a code.
TEST(ControlBarLookTest, TheErrorBannerNamesTheCodesMessage) {
    struct Case {
        CastErrorCode code;
        std::optional<std::string> arg;
        std::string message;
    };
    // Rows taken from kTexts check which text a code selects. The fileNotFound rows are spelled
    // out because the argument goes between the quotes: "Holiday" appears there, and a missing
    // argument leaves them empty.
    const Case cases[] = {
        {CastErrorCode::noVideoSelected, {}, kTexts.errorNoVideoSelected()},
        {CastErrorCode::noTvSelected, {}, kTexts.errorNoTvSelected()},
        {CastErrorCode::fileNotFound, "Holiday",
         "The video \"Holiday\" could not be found. It may have been moved or deleted."},
        {CastErrorCode::fileNotFound,
         {},
         "The video \"\" could not be found. It may have been moved or deleted."},
        {CastErrorCode::tvUnreachable, {}, kTexts.errorTvUnreachable()},
        {CastErrorCode::tvTimeout, {}, kTexts.errorTvTimeout()},
        {CastErrorCode::airPlayPinRequired, {}, kTexts.errorAirPlayPinRequired()},
        {CastErrorCode::tvRejectedMedia, {}, kTexts.errorTvRejectedMedia()},
        {CastErrorCode::videoPreparationFailed, {}, kTexts.errorVideoPreparationFailed()},
        {CastErrorCode::localNetworkUnavailable, {}, kTexts.errorLocalNetworkUnavailable()},
        {CastErrorCode::unknownPlaybackError, {}, kTexts.errorUnknownPlayback()},
    };
    for (const Case& c : cases) {
        CastSessionState session = sessionIn(Status::error);
        session.errorCode = c.code;
        session.errorArg = c.arg;
        const ControlBarLook look = controlBarLook(session, entries(1), salon(), kTexts, false);
        EXPECT_EQ(look.errorMessage, c.message) << toString(c.code);
    }
    // No code, no banner, even though the status is error.
    EXPECT_EQ(
        controlBarLook(sessionIn(Status::error), entries(1), salon(), kTexts, false).errorMessage,
        std::nullopt);
}

// The block needs a status of connecting or buffering and no error code. Inside it the fallback
// banner wins over the converting one, as the first row shows with both flags set, and with
// neither flag the block appears without a banner.
TEST(ControlBarLookTest, TheConversionBlockShowsWhileACastIsPreparedWithoutAnError) {
    struct Case {
        Status status;
        bool fallback;
        bool converting;
        bool error;
        bool blockShown;
        ConversionBanner banner;
        // The badge needs both playing and the fallback: the paused row has the fallback too but
        // no badge.
        bool badge;
    };
    using B = ConversionBanner;
    const Case cases[] = {
        {Status::buffering, true, true, false, true, B::compatibilityFallback, false},
        {Status::connecting, false, true, false, true, B::convertingFormat, false},
        {Status::buffering, false, false, false, true, B::none, false},
        // An error hides the whole block.
        {Status::buffering, false, true, true, false, B::none, false},
        // Once playing, the fallback shows as the badge.
        {Status::playing, true, false, false, false, B::none, true},
        {Status::paused, true, false, false, false, B::none, false},
        {Status::playing, false, true, false, false, B::none, false},
    };
    for (const Case& c : cases) {
        CastSessionState session = sessionIn(c.status);
        session.isCompatibilityFallback = c.fallback;
        session.isConvertingFormat = c.converting;
        // Only the code is set and the status stays buffering, so the row shows that the error
        // alone hides the block.
        if (c.error) {
            session.errorCode = CastErrorCode::tvTimeout;
        }
        const ControlBarLook look = controlBarLook(session, entries(1), salon(), kTexts, false);
        // Several rows share a status, so the flags are added to tell them apart: the first reads
        // as its status followed by " fallback converting".
        const std::string where = std::string(toString(c.status)) +
                                  (c.fallback ? " fallback" : "") +
                                  (c.converting ? " converting" : "") + (c.error ? " error" : "");
        EXPECT_EQ(look.conversionShown, c.blockShown) << where;
        EXPECT_EQ(look.banner, c.banner) << where;
        EXPECT_EQ(look.errorMessage.has_value(), c.error) << where;
        EXPECT_EQ(look.badge.has_value(), c.badge) << where;
    }
    // The table compares only the kind of banner; this checks the text that goes with it.
    CastSessionState fallback = sessionIn(Status::buffering);
    fallback.isCompatibilityFallback = true;
    EXPECT_EQ(controlBarLook(fallback, entries(1), salon(), kTexts, false).bannerText,
              kTexts.compatibilityFallbackBanner());
}

// Either an entry or a running cast is enough to show the bar. A finished session does not count
// as a cast: with an empty playlist the bar is gone.
TEST(ControlBarLookTest, TheBarIsAbsentOnlyWithoutEntriesAndWithoutACast) {
    EXPECT_FALSE(controlBarLook(sessionIn(Status::idle), entries(0), salon(), kTexts, false).shown);
    EXPECT_FALSE(
        controlBarLook(sessionIn(Status::finished), entries(0), salon(), kTexts, false).shown);
    EXPECT_TRUE(controlBarLook(sessionIn(Status::idle), entries(1), salon(), kTexts, false).shown);
    // The entry was removed while it plays: the bar stays, with its progress group.
    const ControlBarLook orphan =
        controlBarLook(sessionIn(Status::playing), entries(0), salon(), kTexts, false);
    EXPECT_TRUE(orphan.shown);
    EXPECT_TRUE(orphan.progressShown);
    // An empty playlist has no entry to go back to.
    EXPECT_FALSE(orphan.previousShown);
}

TEST(ControlBarLookTest, TheTitleIsTheCastTitleElseTheActiveEntryCleanedElseRemoteControl) {
    CastSessionState session = sessionIn(Status::playing);
    // Two dots in a row have to become one space, not two.
    session.activeMediaTitle = "road_trip..2023";
    EXPECT_EQ(controlBarLook(session, entries(2), salon(), kTexts, false).title, "road trip 2023");
    // Without a cast title the active entry is used, here the first: "summer_holiday.0" is shown
    // as "summer holiday 0".
    EXPECT_EQ(controlBarLook(sessionIn(Status::idle), entries(2), salon(), kTexts, false).title,
              "summer holiday 0");
    // A cast goes on with neither a title nor an entry, so the general text is left.
    EXPECT_EQ(controlBarLook(sessionIn(Status::playing), entries(0), salon(), kTexts, false).title,
              "Remote control");
}

// The rows sit on both sides of each change: 0.001 still counts as muted and 0.002 is low, 0.49 is
// low and 0.5 is high. The error colour and the "Unmute" text go with the muted icon.
TEST(ControlBarLookTest, TheMuteIconFollowsTheVolume) {
    struct Case {
        double volume;
        std::string_view icon;
        bool error;
        const char* text;
    };
    const Case cases[] = {
        {0.0, AppIcons::volumeMuted, true, "Unmute"},
        {0.001, AppIcons::volumeMuted, true, "Unmute"},
        {0.002, AppIcons::volumeLow, false, "Mute"},
        {0.49, AppIcons::volumeLow, false, "Mute"},
        {0.5, AppIcons::volumeHigh, false, "Mute"},
        {1.0, AppIcons::volumeHigh, false, "Mute"},
        // Out of range values are clamped first.
        {-0.2, AppIcons::volumeMuted, true, "Unmute"},
        {1.7, AppIcons::volumeHigh, false, "Mute"},
    };
    for (const Case& c : cases) {
        CastSessionState session = sessionIn(Status::playing);
        session.volume = c.volume;
        const ControlBarLook look = controlBarLook(session, entries(1), salon(), kTexts, false);
        EXPECT_EQ(look.muteIcon, c.icon) << c.volume;
        EXPECT_EQ(look.muteIconIsError, c.error) << c.volume;
        EXPECT_EQ(look.muteText, c.text) << c.volume;
        // With -0.2 and 1.7 these show that the volume handed on is clamped as well, not only the
        // icon chosen from it.
        EXPECT_GE(look.volume, 0.0);
        EXPECT_LE(look.volume, 1.0);
    }
}

// The session counts in microseconds and the slider in milliseconds: 75 s of 300 s gives 75000 of
// 300000, shown as 01:15 of 05:00.
TEST(ControlBarLookTest, PositionAndTimesFollowTheDurationAndTheDrag) {
    struct Case {
        std::chrono::microseconds position;
        std::chrono::microseconds duration;
        // Where the user holds the slider, in milliseconds; empty when there is no drag.
        std::optional<double> dragMs;
        double sliderMax;
        double sliderValue;
        const char* elapsed;
        const char* total;
        bool enabled;
    };
    // A drag to 200000 is 200 s, so the elapsed time reads 03:20 although the session is at 75 s.
    // A position of 400 s is cut to the 300 s duration and -3 s to 0. A duration of 999 us is 0
    // whole milliseconds, so it is treated like none: the maximum is 1, which keeps the slider's
    // range from being empty.
    const Case cases[] = {
        {75s, 300s, std::nullopt, 300000, 75000, "01:15", "05:00", true},
        // The drag wins over the session's position.
        {75s, 300s, 200000.0, 300000, 200000, "03:20", "05:00", true},
        // Clamped to the range.
        {400s, 300s, std::nullopt, 300000, 300000, "05:00", "05:00", true},
        {-3s, 300s, std::nullopt, 300000, 0, "00:00", "05:00", true},
        // An unknown duration: a disabled slider at its start, whatever the position.
        {42s, 0s, std::nullopt, 1, 0, "00:00", "--:--", false},
        // Under a millisecond counts as unknown too.
        {0s, 999us, std::nullopt, 1, 0, "00:00", "--:--", false},
    };
    for (const Case& c : cases) {
        CastSessionState session = sessionIn(Status::playing);
        session.position = c.position;
        session.duration = c.duration;
        const ControlBarLook look = controlBarLook(session, entries(1), salon(), kTexts, false);
        // The maximum, the total and the enabled state depend on the duration and come from the
        // look; the value and the elapsed time also depend on the drag.
        const ControlBarPosition position = controlBarPosition(session, c.dragMs);
        const auto where =
            std::to_string(c.position.count()) + "/" + std::to_string(c.duration.count());
        // Whole milliseconds are exact in a double, so plain equality is enough here.
        EXPECT_EQ(look.sliderMax, c.sliderMax) << where;
        EXPECT_EQ(look.positionEnabled, c.enabled) << where;
        EXPECT_EQ(look.totalText, c.total) << where;
        EXPECT_EQ(position.sliderValue, c.sliderValue) << where;
        EXPECT_EQ(position.elapsedText, c.elapsed) << where;
    }
}

// The limit itself is not compact: 459 is, 460 is not.
TEST(ControlBarLookTest, BelowFourHundredSixtyPixelsTheBarIsCompact) {
    // The first element names std::pair because the list's type is deduced from it; the bare
    // braces after it could not give one.
    for (const auto& [width, compact] :
         {std::pair{300, true}, {459, true}, {460, false}, {461, false}, {1200, false}}) {
        EXPECT_EQ(isCompactControlBarWidth(width), compact) << width;
    }
}

}  // namespace
}  // namespace pelora
