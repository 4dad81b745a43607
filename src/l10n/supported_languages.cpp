/*
 * Reduces a locale to its canonical language code before comparing it.
 */
#include "l10n/supported_languages.h"

#include <algorithm>

#include "l10n/language_codes.h"

namespace pelora {

bool isSupportedLanguage(std::string_view locale) {
    const std::string code = canonicalLanguageCode(locale);
    return std::find(kSupportedLanguageCodes.begin(), kSupportedLanguageCodes.end(), code) !=
           kSupportedLanguageCodes.end();
}

bool isRightToLeftLanguage(std::string_view locale) {
    // The region and codeset are already gone, so "ar_EG.UTF-8" matches too.
    return canonicalLanguageCode(locale) == "ar";
}

}  // namespace pelora
