/*
 * Maps playback error codes to process exit statuses by a fixed offset, and holds the table of all
 * statuses with the names and meanings that the help prints.
 */
#include "cli/cli_exit_status.h"

#include <array>

namespace pelora::cli {
namespace {

// Rows are kept in increasing order by hand, and the numbers repeat those of ExitStatus and
// exitStatusFor, so a change there needs one here.
constexpr std::array kRows{
    ExitStatusRow{0, "ok", "the last entry finished, or the user quit"},
    ExitStatusRow{1, "failure", "an unexpected failure"},
    ExitStatusRow{2, "usage", "the command line cannot be used"},
    ExitStatusRow{10, "noVideoSelected", "there was nothing to cast"},
    ExitStatusRow{11, "noTvSelected", "no receiver was selected"},
    ExitStatusRow{12, "fileNotFound", "a FILE does not exist"},
    ExitStatusRow{13, "tvUnreachable", "the receiver could not be reached"},
    ExitStatusRow{14, "tvTimeout", "the receiver took too long to answer"},
    ExitStatusRow{15, "airPlayPinRequired", "the AirPlay receiver asks for a pairing code"},
    ExitStatusRow{16, "tvRejectedMedia", "the receiver refused or failed to play the media"},
    ExitStatusRow{17, "videoPreparationFailed", "the conversion gave no playable stream"},
    ExitStatusRow{18, "localNetworkUnavailable", "the media server has no usable address"},
    ExitStatusRow{19, "unknownPlaybackError", "any other playback failure"},
    ExitStatusRow{20, "notAVideo", "a FILE is not a video file"},
    ExitStatusRow{21, "unknownReceiver", "no receiver matches --to"},
    ExitStatusRow{22, "ambiguousReceiver", "several receivers have the name given to --to"},
    ExitStatusRow{23, "unknownTrack", "the track given to --audio or --subtitle does not exist"},
};

}  // namespace

// A code of index 3 gives 10 + 3 = 13. An index of 10 would give 20 and collide with notAVideo, so
// the range has room for ten codes.
int exitStatusFor(CastErrorCode code) {
    return kCastErrorExitBase + static_cast<int>(code);
}

// The span refers to the constant array, which outlives every caller, so nothing is copied.
std::span<const ExitStatusRow> exitStatusTable() {
    return kRows;
}

}  // namespace pelora::cli
