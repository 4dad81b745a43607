#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelora {

// The tray icon embedded in the application library.
inline constexpr std::string_view kTrayIconResource =
    "/net/quenlo/pelora/assets/icons/tray_icon.png";

// Some desktop services take an icon only as a file (the tray indicator does): this
// copies an embedded resource to directory/<its file name>, creating the directory,
// and returns the file's path. A file that already holds the same bytes is left alone.
// Absent when the resource does not exist or the file cannot be written.
std::optional<std::string> writeAssetFile(std::string_view resourcePath,
                                          const std::string& directory);

// The tray icon as a file in the user's runtime directory ($XDG_RUNTIME_DIR, or GLib's
// fallback), under net.quenlo.pelora; absent when it cannot be written.
std::optional<std::string> trayIconFile();

}  // namespace pelora
