/*
 * Tries the candidate locales in order and settles on the first supported one.
 */
#include "l10n/ui_language.h"

#include "l10n/language_codes.h"
#include "l10n/supported_languages.h"

namespace pelora {

std::string resolveUiLanguage(const std::optional<std::string>& chosen,
                              const std::optional<std::string>& systemLocale) {
    // The order is the priority: "it" chosen on an "fr_CA" system gives "fr".
    for (const auto& locale : {chosen, systemLocale}) {
        if (locale && isSupportedLanguage(*locale)) {
            return canonicalLanguageCode(*locale);
        }
    }
    return std::string(kFallbackLanguageCode);
}

}  // namespace pelora
