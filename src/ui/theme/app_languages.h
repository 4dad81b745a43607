#pragma once

#include <array>
#include <string_view>

namespace pelora {

// A language the user can choose, with its name written in that language.
struct SelectableLanguage {
    std::string_view code;
    std::string_view label;
};

// In the order the settings list them. These codes are the only valid choices.
inline constexpr std::array<SelectableLanguage, 8> kSelectableLanguages = {{
    {"en", "English"},
    {"fr", "Français"},
    {"es", "Español"},
    {"zh", "简体中文"},
    {"hi", "हिन्दी"},
    {"ar", "العربية"},
    {"pt", "Português"},
    {"de", "Deutsch"},
}};

constexpr bool isSelectableLanguageCode(std::string_view code) {
    for (const auto& language : kSelectableLanguages) {
        if (language.code == code) {
            return true;
        }
    }
    return false;
}

}  // namespace pelora
