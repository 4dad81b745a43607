#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "features/cast_protocols/domain/cast_session_state.h"
#include "features/playlist/domain/media_item.h"
#include "features/playlist/domain/playlist_state.h"
#include "l10n/app_localizations.h"

namespace pelora {

// The panel's header row: title, count badge, autoplay chip, add button, clear button.
struct PlaylistHeaderModel {
    std::string title;
    bool showCount = false;
    std::string count;
    bool showAutoplay = false;  // from two items on
    bool autoplayOn = false;
    std::string autoplayLabel;
    std::string autoplayTooltip;
    bool busy = false;  // the add button spins and cannot be pressed
    std::string addLabel;
    bool showClear = false;
    std::string clearTooltip;

    bool operator==(const PlaylistHeaderModel&) const = default;
};

PlaylistHeaderModel playlistHeaderModel(std::size_t itemCount, bool autoplay, bool busy,
                                        const AppLocalizations& texts);

enum class PlaylistBody { loading, empty, list };

// Everything of the panel but the header and the rows: which body shows, the import
// banner, the drop overlay and the empty placeholder's texts.
struct PlaylistPanelLook {
    PlaylistBody body = PlaylistBody::loading;
    bool importing = false;
    std::string importingText;
    bool dragging = false;
    std::string dropText;
    std::string emptyHeading;
    std::string emptyHint;
    std::string chooseLabel;

    bool operator==(const PlaylistPanelLook&) const = default;
};

PlaylistPanelLook playlistPanelLook(const PlaylistState& playlist, bool importing, bool dragging,
                                    const AppLocalizations& texts);

enum class RowLook { normal, active, playing };
// "ST": boxed in the accent with a subtitle track on, boxed in grey when there is a
// choice to make, bare otherwise.
enum class TrackButtonLook { plain, choice, selected };

// One row; its position in the list is kept apart, so that a move re-shows nothing.
struct PlaylistRowModel {
    std::string id;
    std::string title;    // cleaned for reading
    std::string details;  // duration • resolution • size, the known parts
    RowLook look = RowLook::normal;
    TrackButtonLook tracks = TrackButtonLook::plain;
    std::string tracksTooltip;
    std::string removeTooltip;

    bool operator==(const PlaylistRowModel&) const = default;
};

// The id of the item being cast (connecting, buffering, playing or paused); absent
// otherwise.
std::optional<std::string> playingItemId(const CastSessionState& session);

std::string itemDetailsLine(const MediaItem& item);

std::vector<PlaylistRowModel> playlistRowModels(const PlaylistState& playlist,
                                                const std::optional<std::string>& playingId,
                                                const AppLocalizations& texts);

// The snack-bar text after files were dropped: always one, even when nothing was added.
std::string dropResultMessage(int added, const AppLocalizations& texts);
// After the file dialog: nothing when nothing was added.
std::optional<std::string> pickResultMessage(int added, const AppLocalizations& texts);

// Where a row taken from oldIndex ends when dropped in the gap before the row at
// `gap` (0 to count): the index to give to reorder.
int reorderTargetIndex(int oldIndex, int gap);

// The video extensions the file dialog offers, as case-blind name patterns ("*.[mM][pP]4").
std::vector<std::string> videoFilePatterns();
std::vector<std::string> subtitleFilePatterns();

}  // namespace pelora
