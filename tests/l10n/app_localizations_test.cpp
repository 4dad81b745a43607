/*
 * Checks every supported language against the key table and against English, then the typed
 * members and the choice of class by locale name. The first test walks languages by keys, using
 * placeholdersIn() and mayEqualEnglish() to judge each text. The other two compare exact sentences
 * and dynamic types, so rewording a message they quote means changing them as well.
 */
#include "l10n/app_localizations.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>

#include "l10n/app_localizations_languages.h"
#include "l10n/supported_languages.h"

namespace pelora {
namespace {

// Texts that rightly read the same as in English: product names in every language, and
// words a language shares with English.
bool mayEqualEnglish(std::string_view language, std::string_view key) {
    static const std::set<std::string_view> productNames{"tvTypeAirPlay", "tvTypeGoogleCast"};
    // Each pair excuses one key in one language: "codecs" may match English in French, German and
    // Portuguese, but not in Spanish. A new translation that equals the English needs an entry
    // here.
    static const std::set<std::pair<std::string_view, std::string_view>> sharedWords{
        {"fr", "tvTypeDlna"}, {"es", "tvTypeDlna"}, {"pt", "tvTypeDlna"},  {"fr", "codecs"},
        {"de", "codecs"},     {"pt", "codecs"},     {"fr", "colorViolet"}, {"es", "colorCoral"},
        {"pt", "colorCoral"}, {"es", "errorLabel"},
    };
    return productNames.contains(key) || sharedWords.contains({language, key});
}

// Duplicates collapse in the set: "{a} and {b}, {a}" gives a and b.
std::set<std::string> placeholdersIn(const std::string& text) {
    std::set<std::string> names;
    // The search resumes just after the opening brace, not after the closing one, so "{a{b}"
    // yields both "a{b" and "b" and a malformed text cannot match the expected set.
    for (std::size_t open = text.find('{'); open != std::string::npos;
         open = text.find('{', open + 1)) {
        const std::size_t close = text.find('}', open);
        if (close != std::string::npos) {
            names.insert(text.substr(open + 1, close - open - 1));
        }
    }
    return names;
}

TEST(AppLocalizations, EveryLanguageHasItsOwnTextForEveryKey) {
    const auto english = lookupAppLocalizations("en");
    for (std::string_view language : kSupportedLanguageCodes) {
        const auto l10n = lookupAppLocalizations(language);
        // Stops the test here, since the checks below would blame the wrong language.
        ASSERT_EQ(l10n->languageCode(), language);
        for (const MessageKeyInfo& info : kMessageKeys) {
            const std::string& text = l10n->catalogue().text(info.key);
            const std::string where = std::string(language) + "." + std::string(info.name);
            // Stays empty for a fixed text, so a stray placeholder fails just as a missing one
            // does.
            std::set<std::string> expected;
            if (!info.parameter.empty()) {
                expected.emplace(info.parameter);
            }
            EXPECT_EQ(placeholdersIn(text), expected) << where << ": " << text;
            // Must be fatal and come before front() and back(), which are undefined on an empty
            // string.
            ASSERT_FALSE(text.empty()) << where;
            // The texts use the single ellipsis character instead.
            EXPECT_EQ(text.find("..."), std::string::npos) << where << " uses three dots";
            EXPECT_TRUE(text.front() != ' ' && text.back() != ' ') << where << ": '" << text << "'";
            if (language != "en" && !mayEqualEnglish(language, info.name)) {
                EXPECT_NE(text, english->catalogue().text(info.key)) << where << " is English";
            }
        }
    }
}

TEST(AppLocalizations, MembersGiveTheTextsWithTheirParameterInserted) {
    const auto en = lookupAppLocalizations("en");
    const auto fr = lookupAppLocalizations("fr");
    EXPECT_EQ(en->videosAddedMany(12), "12 videos added to your list.");
    EXPECT_EQ(fr->videosAddedMany(12), "12 vidéos ajoutées à votre liste.");
    EXPECT_EQ(en->errorFileNotFound("Film.mkv"),
              "The video \"Film.mkv\" could not be found. It may have been moved or deleted.");
    EXPECT_EQ(fr->removeTvConfirm("Salon"), "Voulez-vous supprimer « Salon » de votre liste ?");
    // One localized text serves as the parameter of another.
    EXPECT_EQ(fr->connectingToTv(fr->yourTv()), "Connexion à votre TV…");
    EXPECT_EQ(en->compatibilityFallbackBanner(),
              "Format not supported by this TV — converting automatically, this may take a few "
              "seconds…");
    EXPECT_EQ(fr->mediaEngineNotice(),
              "Moteur média : FFmpeg (LGPL v2.1) • OpenH264 (BSD) • libass (ISC).");
    EXPECT_EQ(lookupAppLocalizations("de")->advancedInfo(), "Erweiterte Infos");
    EXPECT_EQ(lookupAppLocalizations("zh")->videosAddedMany(3), "已将 3 个视频添加到列表。");
}

TEST(AppLocalizations, LookupPicksTheLanguageClassAndRejectsOthersByName) {
    // The spellings cover region, script and encoding suffixes, both separators and upper case.
    // The type is held by reference because std::type_info cannot be copied.
    const std::pair<const char*, const std::type_info&> cases[] = {
        {"ar", typeid(AppLocalizationsAr)},          {"de_AT", typeid(AppLocalizationsDe)},
        {"EN", typeid(AppLocalizationsEn)},          {"es-419", typeid(AppLocalizationsEs)},
        {"fr_CA.UTF-8", typeid(AppLocalizationsFr)}, {"hi_IN", typeid(AppLocalizationsHi)},
        {"pt_BR", typeid(AppLocalizationsPt)},       {"zh_Hans_CN", typeid(AppLocalizationsZh)},
    };
    for (const auto& [locale, type] : cases) {
        const auto l10n = lookupAppLocalizations(locale);
        // Dereferencing gives the dynamic type of the object; typeid of the pointer itself would
        // be the same for every language.
        EXPECT_EQ(typeid(*l10n), type) << locale;
        EXPECT_EQ(l10n->isRightToLeft(), std::string_view(locale) == "ar") << locale;
    }
    // "iw" is the old code for Hebrew, which has no class here. The error must quote the locale as
    // it was passed, and for the empty one that leaves two spaces between the quotation marks.
    for (const char* locale : {"it_IT", "iw", ""}) {
        try {
            (void)lookupAppLocalizations(locale);
            ADD_FAILURE() << locale << " accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(std::string("« ") + locale + " »"),
                      std::string::npos)
                << error.what();
        }
    }
}

}  // namespace
}  // namespace pelora
