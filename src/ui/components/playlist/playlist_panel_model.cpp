/*
 * Turns playlist state, cast session and localized texts into plain structs for the panel to show,
 * touching no widget. Each function works from its arguments alone, so equal input gives equal
 * models, which their operator== can tell. playingItemId reduces a session to the optional id that
 * playlistRowModels compares with each item. The small functions after them word the result of
 * adding files, turn a drop gap into a list index and build the file dialogs' name patterns.
 */
#include "ui/components/playlist/playlist_panel_model.h"

#include <array>
#include <cctype>
#include <string_view>

#include "core/utils/formatters.h"
#include "features/cast_protocols/domain/cast_playback_status.h"

namespace pelora {

namespace {

// The extensions the playlist accepts; the dialog offers no other file.
constexpr std::array<std::string_view, 14> kVideoExtensions = {"mp4",  "m4v",  "mkv",  "avi", "mov",
                                                               "webm", "ts",   "m2ts", "wmv", "flv",
                                                               "mpg",  "mpeg", "3gp",  "ogv"};
constexpr std::array<std::string_view, 4> kSubtitleExtensions = {"srt", "vtt", "ass", "ssa"};

// "*.[mM][kK][vV]": name patterns are case-sensitive, file names from cameras are not.
std::string caseBlindPattern(std::string_view extension) {
    // Each letter becomes a bracket pair and anything else is copied as it is: "m2ts" gives
    // "*.[mM]2[tT][sS]". The tables hold lower case, so c is the small letter and toupper gives
    // its partner. The casts to unsigned char are needed because isalpha and toupper are undefined
    // for negative values.
    std::string pattern = "*.";
    for (const char c : extension) {
        if (std::isalpha(static_cast<unsigned char>(c)) != 0) {
            pattern += '[';
            pattern += c;
            pattern += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

// N is deduced from the table, so one template serves arrays of different lengths and reserves
// exactly as many strings.
template <std::size_t N>
std::vector<std::string> patternsOf(const std::array<std::string_view, N>& extensions) {
    std::vector<std::string> patterns;
    patterns.reserve(N);
    for (const auto extension : extensions) {
        patterns.push_back(caseBlindPattern(extension));
    }
    return patterns;
}

TrackButtonLook trackButtonLook(const MediaItem& item) {
    // A selected subtitle wins over any count of tracks. A single audio track leaves nothing to
    // choose, so audio counts from two on, while one subtitle track is enough because it can be on
    // or off. One audio track and no subtitles is plain; one of each, with the subtitle off, is a
    // choice.
    if (item.selectedSubtitleTrackId) {
        return TrackButtonLook::selected;
    }
    if (item.audioTracks.size() >= 2 || !item.subtitleTracks.empty()) {
        return TrackButtonLook::choice;
    }
    return TrackButtonLook::plain;
}

}  // namespace

PlaylistHeaderModel playlistHeaderModel(std::size_t itemCount, bool autoplay, bool busy,
                                        const AppLocalizations& texts) {
    PlaylistHeaderModel model;
    model.title = texts.myVideos();
    model.showCount = itemCount > 0;
    // Filled in for an empty list too, as "0"; showCount decides whether it is seen.
    model.count = std::to_string(itemCount);
    model.showAutoplay = itemCount > 1;
    model.autoplayOn = autoplay;
    model.autoplayLabel = texts.autoplay();
    model.autoplayTooltip = texts.autoplayTooltip();
    model.busy = busy;
    model.addLabel = busy ? texts.importingVideoShort() : texts.add();
    model.showClear = itemCount > 0;
    model.clearTooltip = texts.clearList();
    return model;
}

PlaylistPanelLook playlistPanelLook(const PlaylistState& playlist, bool importing, bool dragging,
                                    const AppLocalizations& texts) {
    PlaylistPanelLook look;
    // Loading is tested before emptiness, so a playlist still being loaded, with no items yet,
    // shows the spinner and not the invitation to add videos.
    if (playlist.isLoading) {
        look.body = PlaylistBody::loading;
    } else if (playlist.items.empty()) {
        look.body = PlaylistBody::empty;
    } else {
        look.body = PlaylistBody::list;
    }
    look.importing = importing;
    look.importingText = texts.importingVideoBanner();
    look.dragging = dragging;
    look.dropText = texts.dropVideosHere();
    look.emptyHeading = texts.addMovieOrVideo();
    look.emptyHint = texts.dropVideosDesktop();
    look.chooseLabel = texts.chooseVideo();
    return look;
}

std::optional<std::string> playingItemId(const CastSessionState& session) {
    // The status decides, not the id: an activeMediaId still held by an inactive session is not
    // reported.
    if (isActive(session.status)) {
        return session.activeMediaId;
    }
    return std::nullopt;
}

std::string itemDetailsLine(const MediaItem& item) {
    std::string line;
    // Each optional part brings its own trailing separator and the size always ends the line, so
    // no separator is left over. With no duration but a known width and height, the line is
    // resolution • size.
    if (item.duration) {
        line = Formatters::duration(item.duration) + " • ";
    }
    if (item.width && item.height) {
        line += Formatters::resolution(item.width, item.height) + " • ";
    }
    return line + Formatters::fileSize(item.fileSizeBytes);
}

std::vector<PlaylistRowModel> playlistRowModels(const PlaylistState& playlist,
                                                const std::optional<std::string>& playingId,
                                                const AppLocalizations& texts) {
    const std::string tracksTooltip = texts.audioAndSubtitles();
    const std::string removeTooltip = texts.removeFromList();
    std::vector<PlaylistRowModel> rows;
    rows.reserve(playlist.items.size());
    for (const auto& item : playlist.items) {
        RowLook look = RowLook::normal;
        // Playing is tested first, so an item both cast and active looks playing. An absent
        // playingId equals no item id, so no row looks playing then.
        if (playingId == item.id) {
            look = RowLook::playing;
        } else if (playlist.activeItemId == item.id) {
            look = RowLook::active;
        }
        // Designated initializers must follow the order in which PlaylistRowModel declares its
        // fields.
        rows.push_back({.id = item.id,
                        .title = Formatters::cleanVideoTitle(item.title),
                        .details = itemDetailsLine(item),
                        .look = look,
                        .tracks = trackButtonLook(item),
                        .tracksTooltip = tracksTooltip,
                        .removeTooltip = removeTooltip});
    }
    return rows;
}

std::string dropResultMessage(int added, const AppLocalizations& texts) {
    // Zero or less means nothing was recognized, 1 takes the singular text and 3 takes
    // videosAddedMany(3).
    if (added < 1) {
        return texts.noVideoRecognized();
    }
    return added == 1 ? texts.videoAddedOne() : texts.videosAddedMany(added);
}

std::optional<std::string> pickResultMessage(int added, const AppLocalizations& texts) {
    if (added < 1) {
        return std::nullopt;
    }
    return dropResultMessage(added, texts);
}

// Taking the row out first moves the later gaps down by one. In A B C D, dragging A (0) to the gap
// before D (3) gives 2, so the list becomes B C A D; dragging D (3) to gap 1 stays 1. The gaps on
// both sides of a row, oldIndex and oldIndex + 1, both give oldIndex back.
int reorderTargetIndex(int oldIndex, int gap) {
    return gap > oldIndex ? gap - 1 : gap;
}

std::vector<std::string> videoFilePatterns() {
    return patternsOf(kVideoExtensions);
}

std::vector<std::string> subtitleFilePatterns() {
    return patternsOf(kSubtitleExtensions);
}

}  // namespace pelora
