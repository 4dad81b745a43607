#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/network/local_server_status.h"
#include "core/registry/async_value.h"
#include "features/discovery/domain/discovery_state.h"
#include "features/playlist/domain/playlist_state.h"
#include "features/preferences/domain/app_accent_palette.h"
#include "l10n/app_localizations.h"

namespace pelora {

// The colour role of an information row's icon and value.
enum class InfoTone { primary, secondary, accent, success, warning, error };

// One information row: icon, small caption, larger value.
struct InfoRowLook {
    std::string iconName;
    InfoTone iconTone = InfoTone::accent;
    std::string caption;
    std::string value;
    InfoTone valueTone = InfoTone::primary;

    bool operator==(const InfoRowLook&) const = default;
};

// The server status row and, while the server has an address, that address for the
// copy button.
struct ServerRowLook {
    InfoRowLook row;
    std::optional<std::string> copyableUrl;

    bool operator==(const ServerRowLook&) const = default;
};
ServerRowLook serverRowLook(const AsyncValue<LocalServerStatus>& status,
                            const AppLocalizations& texts);

// The selected receiver row; removableId is set when the selected receiver was added by
// address (the row then has a remove button).
struct ReceiverRowLook {
    InfoRowLook row;
    std::optional<std::string> removableId;

    bool operator==(const ReceiverRowLook&) const = default;
};
ReceiverRowLook receiverRowLook(const DiscoveryState& discovery, const AppLocalizations& texts);

// The rows of the selected-video card: "No video in list", or the streaming mode and,
// when a codec is known, the codecs.
std::vector<InfoRowLook> selectedVideoRows(const PlaylistState& playlist,
                                           const AppLocalizations& texts);

// "<base>/<page>_fr.html" when the texts shown are French, "<base>/<page>.html" otherwise.
std::string legalPageUrl(std::string_view baseUrl, std::string_view pageName,
                         std::string_view languageCode);

// The language list's entry for a choice: the language code, or this id for following
// the system language.
inline constexpr std::string_view kSystemLanguageId = "system";
std::string languageEntryId(const std::optional<std::string>& choice);

// Everything the settings page shows, except the desktop-integration row (which loads
// its own state).
struct SettingsPageModel {
    AppAccentPalette palette = kDefaultAccentPalette;
    std::string languageId;
    std::string languageCode;  // of the texts shown
    ServerRowLook server;
    ReceiverRowLook receiver;
    std::vector<InfoRowLook> video;

    bool operator==(const SettingsPageModel&) const = default;
};

}  // namespace pelora
