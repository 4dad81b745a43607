#pragma once

#include <string_view>

namespace pelora {

// The user-facing reason of a failure; the screens turn it into a message.
enum class CastErrorCode {
    noVideoSelected,
    noTvSelected,
    fileNotFound,
    tvUnreachable,
    tvTimeout,
    airPlayPinRequired,
    tvRejectedMedia,
    videoPreparationFailed,
    localNetworkUnavailable,
    unknownPlaybackError,
};

// The member name, as written above.
std::string_view toString(CastErrorCode code);

}  // namespace pelora
