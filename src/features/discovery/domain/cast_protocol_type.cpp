/*
 * Maps a receiver family to its id text, label and port through switches without a default case,
 * so that a compiler can warn when a new family is left out.
 */
#include "features/discovery/domain/cast_protocol_type.h"

namespace pelora {

std::string_view toString(CastProtocolType protocol) {
    switch (protocol) {
        case CastProtocolType::googleCast:
            return "googleCast";
        case CastProtocolType::airPlay:
            return "airPlay";
        case CastProtocolType::dlna:
            return "dlna";
    }
    // Reached only by a value that is no enumerator, such as a cast integer; all three functions
    // then answer as for googleCast.
    return "googleCast";
}

std::string_view displayName(CastProtocolType protocol) {
    switch (protocol) {
        case CastProtocolType::googleCast:
            return "Google Cast";
        case CastProtocolType::airPlay:
            return "AirPlay";
        case CastProtocolType::dlna:
            return "DLNA";
    }
    return "Google Cast";
}

int defaultPort(CastProtocolType protocol) {
    switch (protocol) {
        case CastProtocolType::googleCast:
            return 8009;
        case CastProtocolType::airPlay:
            return 7000;
        case CastProtocolType::dlna:
            return 49152;
    }
    return 8009;
}

}  // namespace pelora
