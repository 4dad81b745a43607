/*
 * Captures the locale variables of the process and picks the one that decides the message
 * language. Reading them is separate from choosing, so the choice can also be made on hand-filled
 * values.
 */
#include "l10n/locale_environment.h"

#include <glib.h>

#include <string_view>

#include "l10n/language_codes.h"

namespace pelora {
namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = g_getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

// Skips empty entries: ":fr:en" gives "fr", and a list of colons alone gives empty text.
std::string firstListEntry(std::string_view list) {
    std::size_t start = 0;
    while (start < list.size()) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        if (end > start) {
            return std::string(list.substr(start, end - start));
        }
        start = end + 1;
    }
    return {};
}

}  // namespace

LocaleEnvironment LocaleEnvironment::fromProcess() {
    return LocaleEnvironment{variable("LANGUAGE"), variable("LC_ALL"), variable("LC_MESSAGES"),
                             variable("LANG")};
}

std::optional<std::string> LocaleEnvironment::messagesLocale() const {
    // In order of precedence; an unset variable and an empty one are both passed over.
    const std::string candidates[] = {
        firstListEntry(language.value_or("")),
        lcAll.value_or(""),
        lcMessages.value_or(""),
        lang.value_or(""),
    };
    for (const std::string& locale : candidates) {
        if (locale.empty()) {
            continue;
        }
        const std::string code = canonicalLanguageCode(locale);
        // "C" and "POSIX" end the search instead of passing to the next variable: LC_ALL=C with
        // LANG=fr_FR gives no locale. "C.UTF-8" counts too, as it reduces to "c".
        if (code == "c" || code == "posix" || code.empty()) {
            return std::nullopt;
        }
        return locale;
    }
    return std::nullopt;
}

}  // namespace pelora
