/*
 * Resolves the user's choice against the system locale and caches the catalogue of the last
 * resolved language.
 */
#include "l10n/catalogue_holder.h"

#include <utility>

#include "l10n/app_localizations_languages.h"
#include "l10n/ui_language.h"

namespace pelora {

CatalogueHolder::CatalogueHolder(std::optional<std::string> systemLocale)
    : systemLocale_(std::move(systemLocale)) {}

std::shared_ptr<const AppLocalizations> CatalogueHolder::catalogueFor(
    const std::optional<std::string>& chosen) {
    const std::string language = resolveUiLanguage(chosen, systemLocale_);
    // Resolved languages are compared, not choices: going from "follow the system" to the same
    // language explicitly keeps the object. Callers holding a replaced catalogue keep it alive.
    if (!current_ || current_->languageCode() != language) {
        current_ = lookupAppLocalizations(language);
    }
    return current_;
}

}  // namespace pelora
