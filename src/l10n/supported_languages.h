#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace pelora {

// A language the catalogue exists in, with its name written in that language.
struct SupportedLanguage {
    std::string_view code;
    std::string_view label;
};

// In the order the settings list them. These codes are the only valid language choices.
inline constexpr std::array<SupportedLanguage, 8> kSupportedLanguages = {{
    {"en", "English"},
    {"fr", "Français"},
    {"es", "Español"},
    {"zh", "简体中文"},
    {"hi", "हिन्दी"},
    {"ar", "العربية"},
    {"pt", "Português"},
    {"de", "Deutsch"},
}};

// The same codes in the order the application frame lists them: alphabetical.
inline constexpr std::array<std::string_view, kSupportedLanguages.size()> kSupportedLanguageCodes =
    [] {
        std::array<std::string_view, kSupportedLanguages.size()> codes{};
        std::transform(kSupportedLanguages.begin(), kSupportedLanguages.end(), codes.begin(),
                       [](const SupportedLanguage& language) { return language.code; });
        std::sort(codes.begin(), codes.end());
        return codes;
    }();

inline constexpr std::string_view kFallbackLanguageCode = "en";

// True when code is exactly one of the supported codes ("fr" is; "FR" and "fr_CA" are not).
constexpr bool isSelectableLanguageCode(std::string_view code) {
    return std::any_of(kSupportedLanguages.begin(), kSupportedLanguages.end(),
                       [code](const SupportedLanguage& language) { return language.code == code; });
}

// True when the locale's language code, in canonical form, is a supported language
// ("pt_BR.UTF-8" and "PT" are; "it" and "" are not).
bool isSupportedLanguage(std::string_view locale);

// True for languages written from right to left (Arabic).
bool isRightToLeftLanguage(std::string_view locale);

}  // namespace pelora
