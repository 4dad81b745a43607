/*
 * Turns application state into the plain structs and strings that the settings page displays,
 * without touching a widget. The row functions take a state and the text catalogue, and choose
 * icon, caption, value and tones for the case they find. The row structs compare with ==, so a
 * watcher can tell whether a row has to be shown again.
 */
#include "ui/screens/settings/settings_page_model.h"

#include <glibmm/ustring.h>

#include "ui/theme/app_icons.h"

namespace pelora {

namespace {

// Icons without a drawing of the program's own come from the desktop's icon theme.
constexpr std::string_view kServerIcon = "network-server-symbolic";
constexpr std::string_view kErrorIcon = "dialog-error-symbolic";
constexpr std::string_view kCodecIcon = "media-flash-symbolic";

// Goes through Glib::ustring because it maps whole UTF-8 characters, where a bytewise conversion
// would miss accented letters.
std::string upper(const std::string& text) {
    return Glib::ustring(text).uppercase();
}

}  // namespace

ServerRowLook serverRowLook(const AsyncValue<LocalServerStatus>& status,
                            const AppLocalizations& texts) {
    // Tested before the value, so a pending status reads as starting whatever valueOrNull would
    // give.
    if (status.isPending()) {
        return {{std::string(kServerIcon), InfoTone::accent, texts.serverStatus(),
                 texts.serverStarting(), InfoTone::primary},
                std::nullopt};
    }
    // Not pending and without a value counts as an error: the row reports the local network as
    // unavailable and offers no address to copy.
    const LocalServerStatus* value = status.valueOrNull();
    if (value == nullptr) {
        return {{std::string(kErrorIcon), InfoTone::error, texts.errorLabel(),
                 texts.errorLocalNetworkUnavailable(), InfoTone::primary},
                std::nullopt};
    }
    const InfoTone tone = value->isRunning ? InfoTone::success : InfoTone::warning;
    auto url = value->baseUrl();
    // An address takes precedence over an error, and an error over the dash. A stopped server with
    // an error and no address shows the "unavailable" text in the warning tone; with neither it
    // shows "—".
    std::string shown = url            ? *url
                        : value->error ? texts.errorLocalNetworkUnavailable()
                                       : std::string("—");
    return {{std::string(kServerIcon), tone,
             value->isRunning ? texts.serverRunning() : texts.serverStopped(), shown, tone},
            url};
}

ReceiverRowLook receiverRowLook(const DiscoveryState& discovery, const AppLocalizations& texts) {
    auto selected = discovery.selectedReceiver();
    if (!selected) {
        return {{std::string(AppIcons::tv), InfoTone::secondary, texts.selectedTv(),
                 texts.noTvSelected(), InfoTone::secondary},
                std::nullopt};
    }
    std::string value = selected->name + " • " + std::string(displayName(selected->protocol)) +
                        " (" + selected->endpoint() + ")";
    return {
        {std::string(AppIcons::tv), InfoTone::accent, texts.selectedTv(), value, InfoTone::primary},
        selected->isManual ? std::optional(selected->id) : std::nullopt};
}

std::vector<InfoRowLook> selectedVideoRows(const PlaylistState& playlist,
                                           const AppLocalizations& texts) {
    auto item = playlist.activeItem();
    if (!item) {
        return {{std::string(AppIcons::videoFile), InfoTone::secondary, texts.selectedVideo(),
                 texts.noVideoInList(), InfoTone::secondary}};
    }
    std::vector<InfoRowLook> rows{
        {std::string(AppIcons::play), InfoTone::accent, texts.streamingMode(),
         std::string(streamingModeLabel(item->streamingMode)), InfoTone::accent}};
    // One known codec is enough for the row: video "h264" with no audio codec gives "H264 / ?".
    if (item->videoCodec || item->audioCodec) {
        rows.push_back(
            {std::string(kCodecIcon), InfoTone::accent, texts.codecs(),
             upper(item->videoCodec.value_or("?")) + " / " + upper(item->audioCodec.value_or("?")),
             InfoTone::primary});
    }
    return rows;
}

std::string legalPageUrl(std::string_view baseUrl, std::string_view pageName,
                         std::string_view languageCode) {
    // The slash is added here, so baseUrl should not end in one. The language code is compared
    // whole: page "terms" becomes "terms_fr.html" for "fr", but "terms.html" for "fr_CA".
    return std::string(baseUrl) + "/" + std::string(pageName) +
           (languageCode == "fr" ? "_fr.html" : ".html");
}

std::string languageEntryId(const std::optional<std::string>& choice) {
    return choice ? *choice : std::string(kSystemLanguageId);
}

}  // namespace pelora
