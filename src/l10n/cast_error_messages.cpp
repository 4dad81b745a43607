/*
 * Translates playback error codes into user messages in two steps: code to catalogue key, then key
 * to text. The key mapping is separate from the text lookup, so it can be used without a
 * catalogue.
 */
#include "l10n/cast_error_messages.h"

namespace pelora {

MessageKey messageKeyFor(CastErrorCode code) {
    switch (code) {
        case CastErrorCode::noVideoSelected:
            return MessageKey::errorNoVideoSelected;
        case CastErrorCode::noTvSelected:
            return MessageKey::errorNoTvSelected;
        case CastErrorCode::fileNotFound:
            return MessageKey::errorFileNotFound;
        case CastErrorCode::tvUnreachable:
            return MessageKey::errorTvUnreachable;
        case CastErrorCode::tvTimeout:
            return MessageKey::errorTvTimeout;
        case CastErrorCode::airPlayPinRequired:
            return MessageKey::errorAirPlayPinRequired;
        case CastErrorCode::tvRejectedMedia:
            return MessageKey::errorTvRejectedMedia;
        case CastErrorCode::videoPreparationFailed:
            return MessageKey::errorVideoPreparationFailed;
        case CastErrorCode::localNetworkUnavailable:
            return MessageKey::errorLocalNetworkUnavailable;
        case CastErrorCode::unknownPlaybackError:
            return MessageKey::errorUnknownPlayback;
    }
    // Catches values outside the enumerators with the generic message; a new code should get its
    // own case above.
    return MessageKey::errorUnknownPlayback;
}

std::string castErrorText(const AppLocalizations& catalogue, CastErrorCode code,
                          const std::optional<std::string>& errorArg) {
    // This message takes a parameter, so it goes through the generated method that inserts it. An
    // absent title is inserted as empty text.
    if (code == CastErrorCode::fileNotFound) {
        return catalogue.errorFileNotFound(errorArg.value_or(""));
    }
    // The other codes are looked up by key alone, and errorArg is ignored.
    return catalogue.catalogue().text(messageKeyFor(code));
}

}  // namespace pelora
