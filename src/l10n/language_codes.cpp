/*
 * Cuts a locale down to its language part, then lowers its case and replaces deprecated codes.
 */
#include "l10n/language_codes.h"

#include <array>
#include <utility>

#include "core/utils/ascii_case.h"

namespace pelora {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kDeprecated{{
    {"in", "id"},
    {"iw", "he"},
    {"ji", "yi"},
    {"jw", "jv"},
    {"mo", "ro"},
}};

}  // namespace

std::string canonicalLanguageCode(std::string_view code) {
    // Without a separator the whole text is kept. "iw_IL.UTF-8" is cut to "iw", which the table
    // turns into "he".
    const auto end = code.find_first_of("-_.@");
    const std::string language = asciiLowerCase(code.substr(0, end));
    for (const auto& [old, current] : kDeprecated) {
        if (language == old) {
            return std::string(current);
        }
    }
    return language;
}

}  // namespace pelora
