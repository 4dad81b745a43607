/*
 * Translates the cast session and the playlist into the values that MPRIS, the desktop's media
 * control interface on D-Bus, expects. mprisPlayerProperties builds a plain snapshot;
 * changedMprisProperties compares two of them and yields property names, and mprisPropertyValue
 * turns a name into a GVariant. The property names are the link between these two, so both must
 * spell them alike. Nothing here keeps state, and position changes are judged separately by
 * isPositionJump.
 */
#include "app/mpris/mpris_player_properties.h"

#include <fmt/format.h>

#include "core/utils/formatters.h"
#include "core/utils/glib_string.h"
#include "features/cast_protocols/application/playback_control_rules.h"

namespace pelora {
namespace {

std::string playbackStatusName(CastPlaybackStatus status) {
    switch (status) {
        case CastPlaybackStatus::playing:
            return "Playing";
        case CastPlaybackStatus::paused:
            return "Paused";
        // MPRIS knows just three states, so whatever is neither playing nor paused is reported as
        // stopped.
        default:
            return "Stopped";
    }
}

std::optional<std::string> fileUri(const std::string& path) {
    // g_filename_to_uri returns null for a path that is not absolute; the track then simply has no
    // URL.
    const GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    return uri ? std::optional<std::string>(uri.get()) : std::nullopt;
}

const MediaItem* findItem(const PlaylistState& playlist, const std::string& id) {
    for (const auto& item : playlist.items) {
        if (item.id == id) {
            return &item;
        }
    }
    return nullptr;
}

// The entry being cast, else the playlist's active one.
std::optional<MprisTrack> currentTrack(const CastSessionState& session,
                                       const PlaylistState& playlist) {
    // An id being cast takes precedence even if its entry has left the playlist. item then stays
    // null, without falling back to the playlist's active entry, which may be a different video.
    const MediaItem* item = nullptr;
    if (session.activeMediaId) {
        item = findItem(playlist, *session.activeMediaId);
    } else if (playlist.activeItemId) {
        item = findItem(playlist, *playlist.activeItemId);
    }
    // Past this check item can be null only while activeMediaId is set, which is what makes the
    // item->id below valid.
    if (!session.activeMediaId && item == nullptr) {
        return std::nullopt;
    }
    MprisTrack track;
    track.trackId = mprisTrackId(session.activeMediaId ? *session.activeMediaId : item->id);
    // The session's own title comes first, since it remains available after the entry has been
    // removed from the playlist.
    const std::string title = session.activeMediaTitle ? *session.activeMediaTitle
                              : item != nullptr        ? item->title
                                                       : std::string();
    track.title = Formatters::cleanVideoTitle(title);
    // A duration of zero or less counts as unknown. The session's value is preferred, then the
    // entry's; with neither, length stays absent and metadataValue omits it.
    if (session.activeMediaId && session.duration.count() > 0) {
        track.length = session.duration.count();
    } else if (item != nullptr && item->duration && item->duration->count() > 0) {
        track.length = item->duration->count();
    }
    if (item != nullptr) {
        track.url = fileUri(item->filePath);
    }
    return track;
}

// The track id is present even without a track, as the NoTrack path, while unknown fields are left
// out rather than sent empty. The result is a floating reference.
GVariant* metadataValue(const std::optional<MprisTrack>& track) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(
        &builder, "{sv}", "mpris:trackid",
        g_variant_new_object_path(track ? track->trackId.c_str() : kMprisNoTrack));
    if (track) {
        if (track->length) {
            g_variant_builder_add(&builder, "{sv}", "mpris:length",
                                  g_variant_new_int64(*track->length));
        }
        g_variant_builder_add(&builder, "{sv}", "xesam:title",
                              g_variant_new_string(track->title.c_str()));
        if (track->url) {
            g_variant_builder_add(&builder, "{sv}", "xesam:url",
                                  g_variant_new_string(track->url->c_str()));
        }
    }
    return g_variant_builder_end(&builder);
}

}  // namespace

MprisPlayerProperties mprisPlayerProperties(const CastSessionState& session,
                                            const PlaylistState& playlist, bool receiverSelected) {
    const PlaybackControlRules rules = playbackControlRules(session, playlist, receiverSelected);
    MprisPlayerProperties properties;
    properties.playbackStatus = playbackStatusName(session.status);
    properties.track = currentTrack(session, playlist);
    properties.volume = session.volume;
    // A button that is hidden or greyed out in the program is unavailable to the desktop too, so
    // both flags must hold.
    properties.canGoNext = rules.nextShown && rules.nextEnabled;
    properties.canGoPrevious = rules.previousShown && rules.previousEnabled;
    // One rule covers both directions because the program has a single play/pause control.
    properties.canPlay = rules.playPauseEnabled;
    properties.canPause = rules.playPauseEnabled;
    properties.canSeek = rules.positionShown && rules.positionEnabled;
    // Every other capability is false when nothing at all can be used.
    properties.canControl =
        rules.playPauseEnabled || rules.stopEnabled || (rules.volumeShown && rules.volumeEnabled);
    return properties;
}

std::string mprisTrackId(std::string_view itemId) {
    // The final "t" keeps the last path element from being empty when the id is, as D-Bus forbids
    // empty elements.
    std::string path = "/net/quenlo/pelora/track/t";
    for (const unsigned char c : itemId) {
        // The underscore is escaped as well, which keeps the mapping unambiguous. For example,
        // "a-1" ends in "ta_2d1" and "a_2d1" in "ta_5f2d1".
        if (g_ascii_isalnum(c)) {
            path += static_cast<char>(c);
        } else {
            path += fmt::format("_{:02x}", c);
        }
    }
    return path;
}

std::vector<const char*> changedMprisProperties(const MprisPlayerProperties& before,
                                                const MprisPlayerProperties& after) {
    // The pointers refer to string literals, so the list stays valid after both snapshots are
    // gone.
    std::vector<const char*> names;
    const auto note = [&](bool differs, const char* name) {
        if (differs) {
            names.push_back(name);
        }
    };
    note(before.playbackStatus != after.playbackStatus, "PlaybackStatus");
    // Compares the whole track, so a change of title, length or URL announces the metadata as a
    // unit.
    note(before.track != after.track, "Metadata");
    note(before.volume != after.volume, "Volume");
    note(before.canGoNext != after.canGoNext, "CanGoNext");
    note(before.canGoPrevious != after.canGoPrevious, "CanGoPrevious");
    note(before.canPlay != after.canPlay, "CanPlay");
    note(before.canPause != after.canPause, "CanPause");
    note(before.canSeek != after.canSeek, "CanSeek");
    note(before.canControl != after.canControl, "CanControl");
    return names;
}

bool isPositionJump(const CastSessionState& before, const CastSessionState& after,
                    std::chrono::microseconds tolerance) {
    const auto playingOrPaused = [](CastPlaybackStatus status) {
        return status == CastPlaybackStatus::playing || status == CastPlaybackStatus::paused;
    };
    // Another entry, or a start or stop, moves the position as a matter of course and does not
    // count as a jump.
    if (!after.activeMediaId || before.activeMediaId != after.activeMediaId ||
        !playingOrPaused(before.status) || !playingOrPaused(after.status)) {
        return false;
    }
    const auto moved = after.position - before.position;
    // The limit itself is still within tolerance: with 2 seconds, going from 10 s to 12 s is no
    // jump, while 13 s or 7 s is.
    return moved > tolerance || moved < -tolerance;
}

// Each known name gives a newly created floating value, which the caller must sink or hand to a
// call that does.
GVariant* mprisPropertyValue(const MprisPlayerProperties& properties, std::string_view name) {
    if (name == "PlaybackStatus") {
        return g_variant_new_string(properties.playbackStatus.c_str());
    }
    if (name == "Metadata") {
        return metadataValue(properties.track);
    }
    if (name == "Volume") {
        return g_variant_new_double(properties.volume);
    }
    // These three are constant, which is why changedMprisProperties has no entry for them.
    if (name == "Rate" || name == "MinimumRate" || name == "MaximumRate") {
        // A receiver plays at normal speed only.
        return g_variant_new_double(1.0);
    }
    const std::pair<const char*, bool> flags[] = {
        {"CanGoNext", properties.canGoNext}, {"CanGoPrevious", properties.canGoPrevious},
        {"CanPlay", properties.canPlay},     {"CanPause", properties.canPause},
        {"CanSeek", properties.canSeek},     {"CanControl", properties.canControl},
    };
    for (const auto& [flagName, value] : flags) {
        if (name == flagName) {
            return g_variant_new_boolean(value);
        }
    }
    // Reached for "Position" too, which is not part of the snapshot, so the caller has to answer
    // that one itself.
    return nullptr;
}

}  // namespace pelora
