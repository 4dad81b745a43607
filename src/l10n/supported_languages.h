#pragma once

#include <array>
#include <string_view>

namespace pelora {

// The languages the catalogue exists in, by language code, in the order the
// application frame lists them. English is the fallback.
inline constexpr std::array<std::string_view, 8> kSupportedLanguageCodes{"ar", "de", "en", "es",
                                                                         "fr", "hi", "pt", "zh"};

inline constexpr std::string_view kFallbackLanguageCode = "en";

// True when the locale's language code, in canonical form, is a supported language
// ("pt_BR.UTF-8" and "PT" are; "it" and "" are not).
bool isSupportedLanguage(std::string_view locale);

// True for languages written from right to left (Arabic).
bool isRightToLeftLanguage(std::string_view locale);

}  // namespace pelora
