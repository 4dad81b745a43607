#pragma once

#include <optional>
#include <string>

#include "features/cast_protocols/domain/cast_error_code.h"
#include "l10n/app_localizations.h"
#include "l10n/message_key.h"

namespace pelora {

// The catalogue key of the message that tells the user about the code.
MessageKey messageKeyFor(CastErrorCode code);

// That message in the catalogue's language; errorArg fills the parameter of the keys
// that take one (the title of a missing file).
std::string castErrorText(const AppLocalizations& catalogue, CastErrorCode code,
                          const std::optional<std::string>& errorArg);

}  // namespace pelora
