/*
 * Translates streaming modes to names and log labels, and names back to modes. The reverse lookup
 * compares against toString, so both directions share one spelling.
 */
#include "features/playlist/domain/streaming_mode.h"

namespace pelora {

std::string_view toString(StreamingMode mode) {
    switch (mode) {
        case StreamingMode::directPlay:
            return "directPlay";
        case StreamingMode::remux:
            return "remux";
        case StreamingMode::transcode:
            return "transcode";
        case StreamingMode::unknown:
            return "unknown";
    }
    // Reached only by a value outside the enumeration. The switch has no default case, which lets
    // a compiler warn when a new mode is not handled.
    return "unknown";
}

std::string_view streamingModeLabel(StreamingMode mode) {
    switch (mode) {
        case StreamingMode::directPlay:
            return "Direct Play";
        case StreamingMode::remux:
            return "Remux";
        case StreamingMode::transcode:
            return "Transcode";
        case StreamingMode::unknown:
            break;
    }
    return "Analyse…";
}

StreamingMode streamingModeFromName(std::optional<std::string_view> name) {
    if (name) {
        // The unknown mode needs no comparison, since the fallback below returns it.
        for (StreamingMode mode :
             {StreamingMode::directPlay, StreamingMode::remux, StreamingMode::transcode}) {
            if (*name == toString(mode)) {
                return mode;
            }
        }
    }
    return StreamingMode::unknown;
}

}  // namespace pelora
