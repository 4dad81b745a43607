/*
 * Expands one macro list twice, first into a scoped enum of keys and then into a constexpr table
 * with one row per key. The list receives two macro names and applies one of them to each entry,
 * so redefining that pair before an expansion decides what the entries become. Both expansions
 * walk the list in the same order, which makes a key's enum value its row number too. The lookup
 * function depends on this match: it indexes the table directly and does not search or compare
 * names. Everything here is a compile-time constant, so nothing needs initializing before use.
 */
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// Every message of the catalogue, grouped by the screens that show it. PLAIN(key) is a
// fixed text; WITH_PARAMETER(key, parameter, type) is a text with one "{parameter}"
// placeholder. This list is the single source of the keys: the MessageKey values, the
// key names looked up in the catalogue files and the AppLocalizations members are all
// generated from it. Adding a key here requires a text for it in every catalogue file.
#define PELORA_MESSAGES(PLAIN, WITH_PARAMETER)                           \
    /* Home screen and playlist panel */                                 \
    PLAIN(add)                                                           \
    PLAIN(addMovieOrVideo)                                               \
    PLAIN(advancedInfo)                                                  \
    PLAIN(autoplay)                                                      \
    PLAIN(back)                                                          \
    PLAIN(autoplayTooltip)                                               \
    PLAIN(chooseVideo)                                                   \
    PLAIN(clearList)                                                     \
    PLAIN(dropVideosDesktop)                                             \
    PLAIN(dropVideosHere)                                                \
    PLAIN(expandWindow)                                                  \
    PLAIN(importingVideoShort)                                           \
    PLAIN(miniWindowMode)                                                \
    PLAIN(myVideos)                                                      \
    PLAIN(noVideoRecognized)                                             \
    PLAIN(videoAddedOne)                                                 \
    WITH_PARAMETER(videosAddedMany, count, int)                          \
    /* Playback control bar and error messages */                        \
    PLAIN(compatibilityFallbackBanner)                                   \
    PLAIN(compatibilityModeBadge)                                        \
    WITH_PARAMETER(connectingToTv, tvName, std::string_view)             \
    PLAIN(convertingVideoBanner)                                         \
    PLAIN(errorAirPlayPinRequired)                                       \
    WITH_PARAMETER(errorFileNotFound, fileName, std::string_view)        \
    PLAIN(errorLocalNetworkUnavailable)                                  \
    PLAIN(errorNoTvSelected)                                             \
    PLAIN(errorNoVideoSelected)                                          \
    PLAIN(errorTvRejectedMedia)                                          \
    PLAIN(errorTvTimeout)                                                \
    PLAIN(errorTvUnreachable)                                            \
    PLAIN(errorUnknownPlayback)                                          \
    PLAIN(errorVideoPreparationFailed)                                   \
    PLAIN(muteSound)                                                     \
    PLAIN(nextVideo)                                                     \
    WITH_PARAMETER(pausedOnTv, tvName, std::string_view)                 \
    PLAIN(pauseVideo)                                                    \
    PLAIN(playbackError)                                                 \
    PLAIN(playbackFinished)                                              \
    PLAIN(playbackPosition)                                              \
    WITH_PARAMETER(playingOnTv, tvName, std::string_view)                \
    PLAIN(playVideo)                                                     \
    PLAIN(preparingVideo)                                                \
    PLAIN(previousVideo)                                                 \
    WITH_PARAMETER(readyToCastOn, tvName, std::string_view)              \
    PLAIN(remoteControl)                                                 \
    PLAIN(selectTvToCast)                                                \
    PLAIN(stopOnTv)                                                      \
    PLAIN(unmuteSound)                                                   \
    PLAIN(volumeLevel)                                                   \
    PLAIN(yourTv)                                                        \
    /* Playlist rows, import banner and track picker */                  \
    PLAIN(addSubtitleFile)                                               \
    PLAIN(audioAndSubtitles)                                             \
    PLAIN(audioLanguage)                                                 \
    PLAIN(burnInSubtitlesSubtitle)                                       \
    PLAIN(burnInSubtitlesTitle)                                          \
    PLAIN(burnInSubtitlesUnavailable)                                    \
    PLAIN(close)                                                         \
    PLAIN(importingVideoBanner)                                          \
    PLAIN(languageAndSubtitles)                                          \
    PLAIN(none)                                                          \
    PLAIN(originalVideoLanguage)                                         \
    PLAIN(removeFromList)                                                \
    PLAIN(subtitles)                                                     \
    /* Receiver selector, manual receiver dialog and receiver removal */ \
    PLAIN(addTvManually)                                                 \
    PLAIN(cancel)                                                        \
    PLAIN(cantSeeTvSubtitle)                                             \
    PLAIN(enterIp)                                                       \
    PLAIN(myTv)                                                          \
    PLAIN(noTvDetected)                                                  \
    PLAIN(remove)                                                        \
    PLAIN(removeTv)                                                      \
    WITH_PARAMETER(removeTvConfirm, tvName, std::string_view)            \
    PLAIN(removeTvTitle)                                                 \
    PLAIN(scanAgain)                                                     \
    PLAIN(searchingTv)                                                   \
    PLAIN(tvAddedCheckPower)                                             \
    PLAIN(tvAddedReady)                                                  \
    PLAIN(tvIpLabel)                                                     \
    PLAIN(tvNameLabel)                                                   \
    PLAIN(tvReady)                                                       \
    PLAIN(tvRemoved)                                                     \
    PLAIN(tvTypeAirPlay)                                                 \
    PLAIN(tvTypeDlna)                                                    \
    PLAIN(tvTypeGoogleCast)                                              \
    PLAIN(tvTypeLabel)                                                   \
    /* Settings and diagnostics page */                                  \
    PLAIN(accentColor)                                                   \
    PLAIN(addTvByIp)                                                     \
    PLAIN(appearance)                                                    \
    PLAIN(codecs)                                                        \
    PLAIN(colorAmber)                                                    \
    PLAIN(colorCopper)                                                   \
    PLAIN(colorCoral)                                                    \
    PLAIN(colorCyan)                                                     \
    PLAIN(colorMint)                                                     \
    PLAIN(colorViolet)                                                   \
    PLAIN(copyAddress)                                                   \
    PLAIN(errorLabel)                                                    \
    PLAIN(language)                                                      \
    PLAIN(languageSystem)                                                \
    PLAIN(legalAndPrivacy)                                               \
    PLAIN(legalNotice)                                                   \
    PLAIN(localServerWifi)                                               \
    PLAIN(mediaEngineNotice)                                             \
    PLAIN(noTvSelected)                                                  \
    PLAIN(noVideoInList)                                                 \
    PLAIN(privacyPolicy)                                                 \
    PLAIN(selectedTv)                                                    \
    PLAIN(selectedVideo)                                                 \
    PLAIN(serverAddressCopied)                                           \
    PLAIN(serverRunning)                                                 \
    PLAIN(serverStarting)                                                \
    PLAIN(serverStatus)                                                  \
    PLAIN(serverStopped)                                                 \
    PLAIN(streamingMode)                                                 \
    PLAIN(termsOfService)

namespace pelora {

// No enumerator has an explicit value, so they count up from 0 in list order: add is 0,
// addMovieOrVideo is 1 and videosAddedMany, the seventeenth entry, is 16. Inserting, removing or
// moving an entry renumbers those after it, so these numbers should not be stored outside the
// program. The enum is scoped, which lets keys such as remove and close exist beside the C
// functions of the same names.
enum class MessageKey {
// The comma is part of the macro because the list puts nothing but spaces between its entries. The
// one left after the last entry is allowed in an enum.
#define PELORA_MESSAGE_KEY_PLAIN(key) key,
// An enumerator needs the key alone, but the macro must still accept all three arguments the list
// passes.
#define PELORA_MESSAGE_KEY_WITH_PARAMETER(key, parameter, type) key,
    // A key listed twice stops the build here, since an enum cannot declare the same name twice.
    PELORA_MESSAGES(PELORA_MESSAGE_KEY_PLAIN, PELORA_MESSAGE_KEY_WITH_PARAMETER)
#undef PELORA_MESSAGE_KEY_PLAIN
#undef PELORA_MESSAGE_KEY_WITH_PARAMETER
};

// The two views point at string literals made by the preprocessor, which last as long as the
// program, so a row can be copied and its views kept freely. For errorFileNotFound the row holds
// that key, "errorFileNotFound" and "fileName"; for playVideo it holds the key, "playVideo" and an
// empty view.
struct MessageKeyInfo {
    // Matches the row's own position in kMessageKeys, so a loop over the table can take the key
    // from the row without casting an index.
    MessageKey key;
    // Made from the key by the # operator, so it matches the enumerator letter for letter,
    // capitals included. Renaming a key therefore also changes the name its text must have in the
    // files.
    std::string_view name;       // the key as written in the catalogue files
    // Stored without braces: videosAddedMany has "count" here, while its text contains "{count}".
    // The C++ type given in the list is not kept in the row.
    std::string_view parameter;  // the placeholder's name, empty for a fixed text
};

// The element type and the size are deduced from the rows, so a new list entry lengthens the table
// with no number to update. Each row names MessageKeyInfo because the deduction needs typed
// elements; bare braces would not compile. The rows must come from the same list as the enum, in
// the same order, or an index would reach another key's row.
inline constexpr std::array kMessageKeys{
#define PELORA_MESSAGE_INFO_PLAIN(key) MessageKeyInfo{MessageKey::key, #key, {}},
#define PELORA_MESSAGE_INFO_WITH_PARAMETER(key, parameter, type) \
    MessageKeyInfo{MessageKey::key, #key, #parameter},
    PELORA_MESSAGES(PELORA_MESSAGE_INFO_PLAIN, PELORA_MESSAGE_INFO_WITH_PARAMETER)
#undef PELORA_MESSAGE_INFO_PLAIN
#undef PELORA_MESSAGE_INFO_WITH_PARAMETER
};

// Serves as the size of an array indexed by key, and as the exclusive upper bound of a loop over
// the keys: the last one, termsOfService, has the value kMessageKeyCount - 1. Keeping the count
// outside the enum avoids a value that has no text.
inline constexpr std::size_t kMessageKeyCount = kMessageKeys.size();

// The reference points into the table itself, so it stays valid for the whole program and no row
// is copied. The lookup also works in constant expressions:
// messageKeyInfo(MessageKey::connectingToTv).parameter is "tvName" at compile time.
inline constexpr const MessageKeyInfo& messageKeyInfo(MessageKey key) {
    // A scoped enum does not convert to an index by itself, hence the cast: videosAddedMany
    // becomes 16 and reads row 16. The key must be a declared one, because a value made from some
    // other integer would index past the table.
    return kMessageKeys[static_cast<std::size_t>(key)];
}

}  // namespace pelora
