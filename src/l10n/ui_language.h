#pragma once

#include <optional>
#include <string>

namespace pelora {

// The language the texts are shown in, as a supported language code: the chosen
// language when it is supported, else the system locale's language when it is
// supported, else English. Codes are compared in canonical form, so regions, scripts
// and deprecated codes do not matter ("fr_CA" → "fr", "iw_IL" → "en").
std::string resolveUiLanguage(const std::optional<std::string>& chosen,
                              const std::optional<std::string>& systemLocale);

}  // namespace pelora
