/*
 * Reduces a locale to its canonical language code and creates the matching catalogue subclass.
 * Each call builds a new object, so callers that want a stable one must keep it. A new language
 * needs a branch here as well as its subclass.
 */
#include "l10n/app_localizations_languages.h"

#include <stdexcept>
#include <string>

#include "l10n/language_codes.h"

namespace pelora {

std::shared_ptr<const AppLocalizations> lookupAppLocalizations(std::string_view locale) {
    const std::string code = canonicalLanguageCode(locale);
    if (code == "ar") {
        return std::make_shared<AppLocalizationsAr>();
    }
    if (code == "de") {
        return std::make_shared<AppLocalizationsDe>();
    }
    if (code == "en") {
        return std::make_shared<AppLocalizationsEn>();
    }
    if (code == "es") {
        return std::make_shared<AppLocalizationsEs>();
    }
    if (code == "fr") {
        return std::make_shared<AppLocalizationsFr>();
    }
    if (code == "hi") {
        return std::make_shared<AppLocalizationsHi>();
    }
    if (code == "pt") {
        return std::make_shared<AppLocalizationsPt>();
    }
    if (code == "zh") {
        return std::make_shared<AppLocalizationsZh>();
    }
    // The message quotes the locale as it was passed, not the reduced code, so the caller's input
    // can be recognised.
    throw std::invalid_argument("Langue non prise en charge par le catalogue : « " +
                                std::string(locale) + " »");
}

}  // namespace pelora
