/*
 * Gives each CastErrorCode its textual name. The returned views point at string literals, so they
 * stay valid for the whole run and callers need not copy them.
 */
#include "features/cast_protocols/domain/cast_error_code.h"

namespace pelora {

std::string_view toString(CastErrorCode code) {
    switch (code) {
        case CastErrorCode::noVideoSelected:
            return "noVideoSelected";
        case CastErrorCode::noTvSelected:
            return "noTvSelected";
        case CastErrorCode::fileNotFound:
            return "fileNotFound";
        case CastErrorCode::tvUnreachable:
            return "tvUnreachable";
        case CastErrorCode::tvTimeout:
            return "tvTimeout";
        case CastErrorCode::airPlayPinRequired:
            return "airPlayPinRequired";
        case CastErrorCode::tvRejectedMedia:
            return "tvRejectedMedia";
        case CastErrorCode::videoPreparationFailed:
            return "videoPreparationFailed";
        case CastErrorCode::localNetworkUnavailable:
            return "localNetworkUnavailable";
        case CastErrorCode::unknownPlaybackError:
            return "unknownPlaybackError";
    }
    // Reached only by a value outside the enumerators, such as a bad cast. With no default label
    // above, compilers can warn when a new code lacks a case.
    return "unknownPlaybackError";
}

}  // namespace pelora
