#pragma once

#include <optional>
#include <string>

namespace pelora {

// The environment variables that name the language the system asks messages in.
struct LocaleEnvironment {
    std::optional<std::string> language;    // LANGUAGE, a colon-separated list
    std::optional<std::string> lcAll;       // LC_ALL
    std::optional<std::string> lcMessages;  // LC_MESSAGES
    std::optional<std::string> lang;        // LANG

    static LocaleEnvironment fromProcess();

    // The system's messages locale ("fr_CA.UTF-8"): the first entry of LANGUAGE, else
    // LC_ALL, LC_MESSAGES, LANG, whichever is set and not empty first. Absent when none
    // is, or when that one is "C" or "POSIX" (with or without a codeset), which mean no
    // locale.
    std::optional<std::string> messagesLocale() const;
};

}  // namespace pelora
