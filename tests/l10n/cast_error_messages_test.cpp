/*
 * Checks that each listed error code turns into a non-empty text that no other listed code shares,
 * and that the missing-file message copes with and without a name.
 */
#include "l10n/cast_error_messages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "l10n/app_localizations_languages.h"

namespace pelora {
namespace {

// Kept by hand: a code added to the enum is not covered until it is listed here too.
constexpr CastErrorCode kAllCodes[] = {
    CastErrorCode::noVideoSelected,
    CastErrorCode::noTvSelected,
    CastErrorCode::fileNotFound,
    CastErrorCode::tvUnreachable,
    CastErrorCode::tvTimeout,
    CastErrorCode::airPlayPinRequired,
    CastErrorCode::tvRejectedMedia,
    CastErrorCode::videoPreparationFailed,
    CastErrorCode::localNetworkUnavailable,
    CastErrorCode::unknownPlaybackError,
};

TEST(CastErrorMessages, EveryCodeHasAMessageOfItsOwn) {
    const auto english = lookupAppLocalizations("en");
    std::set<std::string> texts;
    for (const CastErrorCode code : kAllCodes) {
        const std::string text = castErrorText(*english, code, "Film");
        EXPECT_FALSE(text.empty()) << toString(code);
        // insert() reports false when an earlier code already gave the same text.
        EXPECT_TRUE(texts.insert(text).second) << toString(code) << " shares its text: " << text;
    }
}

TEST(CastErrorMessages, TheMissingFileMessageNamesTheFile) {
    const auto french = lookupAppLocalizations("fr");
    // The name is shown as passed, with its directories, not cut down to the last component.
    EXPECT_NE(castErrorText(*french, CastErrorCode::fileNotFound, "/x/Vacances.mkv")
                  .find("« /x/Vacances.mkv »"),
              std::string::npos);
    // Without a file name the message still reads as a sentence, with nothing left open.
    const std::string bare = castErrorText(*french, CastErrorCode::fileNotFound, std::nullopt);
    // An unfilled placeholder would show up as an opening brace.
    EXPECT_EQ(bare.find('{'), std::string::npos) << bare;
}

}  // namespace
}  // namespace pelora
