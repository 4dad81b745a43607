/*
 * Ties a language code to its bundled catalogue and fills message parameters, turning integers
 * into decimal text so that both kinds share one formatting path.
 */
#include "l10n/app_localizations.h"

#include <utility>

#include "l10n/supported_languages.h"

namespace pelora {

// The catalogue is loaded from the stored code because the parameter has been moved from;
// languageCode_ must stay declared before catalogue_.
AppLocalizations::AppLocalizations(std::string languageCode)
    : languageCode_(std::move(languageCode)),
      catalogue_(MessageCatalogue::bundled(languageCode_)) {}

bool AppLocalizations::isRightToLeft() const {
    return isRightToLeftLanguage(languageCode_);
}

std::string AppLocalizations::insert(MessageKey key, int value) const {
    return catalogue_.format(key, std::to_string(value));
}

std::string AppLocalizations::insert(MessageKey key, std::string_view value) const {
    return catalogue_.format(key, value);
}

}  // namespace pelora
