/*
 * Checks the two steps that settle the interface language: reading a messages locale from
 * environment variables, then resolving it together with the user's choice. The first two tests
 * use plain tables of values. The last one changes the real process environment and has to put it
 * back.
 */
#include "l10n/ui_language.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "l10n/locale_environment.h"

namespace pelora {
namespace {

using Locale = std::optional<std::string>;

TEST(ResolveUiLanguage, ChoiceThenSystemLanguageThenEnglish) {
    struct Case {
        Locale chosen;
        Locale system;
        const char* expected;
    };
    // Empty braces stand for an absent value. "iw_IL" ends in English because its modern code,
    // "he", is not supported either, and an empty choice counts as no choice.
    const Case cases[] = {
        {{}, "fr_CA.UTF-8", "fr"},
        {{}, "pt_BR", "pt"},
        {{}, "he_IL.UTF-8", "en"},
        {{}, "iw_IL", "en"},
        {{}, {}, "en"},
        {{}, "ja_JP.UTF-8", "en"},
        {{}, "zh_Hant_TW", "zh"},
        {{}, "AR_EG", "ar"},
        {"de", "ja_JP.UTF-8", "de"},
        {"pt-BR", "fr_FR", "pt"},
        {"it", "es_MX", "es"},  // a choice the catalogue lacks falls back to the system
        {"", {}, "en"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resolveUiLanguage(c.chosen, c.system), c.expected)
            << c.chosen.value_or("(none)") << " / " << c.system.value_or("(none)");
    }
}

TEST(LocaleEnvironment, MessagesLocaleFollowsTheVariablesInOrder) {
    struct Case {
        LocaleEnvironment env;
        Locale expected;
    };
    // The values stand for LANGUAGE, LC_ALL, LC_MESSAGES and LANG, and the first non-empty one
    // decides. LANGUAGE is a list, so ":pt_BR:en" skips its empty first entry and gives pt_BR. A
    // "C" or "POSIX" value also decides: with LC_ALL set to "C", the French LANG is not consulted
    // and there is no locale.
    const Case cases[] = {
        {{"fr_CA:en_US", "de_DE.UTF-8", "es_ES", "it_IT"}, "fr_CA"},
        {{":pt_BR:en", {}, {}, {}}, "pt_BR"},
        {{"", "de_DE.UTF-8", "es_ES", "it_IT"}, "de_DE.UTF-8"},
        {{{}, "", "es_ES.UTF-8", "it_IT"}, "es_ES.UTF-8"},
        {{{}, {}, {}, "hi_IN"}, "hi_IN"},
        {{{}, "C", {}, "fr_FR.UTF-8"}, {}},
        {{{}, {}, {}, "C.UTF-8"}, {}},
        {{{}, {}, "POSIX", "fr_FR"}, {}},
        {{{}, {}, {}, {}}, {}},
        {{"", "", "", ""}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.env.messagesLocale(), c.expected)
            << c.env.language.value_or("-") << " " << c.env.lcAll.value_or("-") << " "
            << c.env.lcMessages.value_or("-") << " " << c.env.lang.value_or("-");
    }
}

TEST(LocaleEnvironment, ReadsTheProcessEnvironment) {
    const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    // An absent value means the variable was unset, which must be restored differently from an
    // empty one.
    std::optional<std::string> saved[4];
    for (int i = 0; i < 4; ++i) {
        if (const char* value = g_getenv(names[i])) {
            // Copied now, because the pointer from g_getenv() may not survive the changes below.
            saved[i] = value;
        }
    }
    g_unsetenv("LANGUAGE");
    g_setenv("LC_ALL", "", TRUE);
    g_setenv("LC_MESSAGES", "pt_BR.UTF-8", TRUE);
    g_setenv("LANG", "de_DE.UTF-8", TRUE);
    const LocaleEnvironment env = LocaleEnvironment::fromProcess();
    // Restored before the checks, which read only the copy in env, so later tests in this process
    // find the environment as it was.
    for (int i = 0; i < 4; ++i) {
        if (saved[i]) {
            g_setenv(names[i], saved[i]->c_str(), TRUE);
        } else {
            g_unsetenv(names[i]);
        }
    }
    // Unset and empty stay distinct in the fields, although both are passed over when the locale
    // is chosen.
    EXPECT_EQ(env.language, std::nullopt);
    EXPECT_EQ(env.lcAll, "");
    EXPECT_EQ(env.lcMessages, "pt_BR.UTF-8");
    EXPECT_EQ(env.lang, "de_DE.UTF-8");
    // The empty LC_ALL is skipped, and LC_MESSAGES comes before LANG.
    EXPECT_EQ(env.messagesLocale(), "pt_BR.UTF-8");
}

}  // namespace
}  // namespace pelora
