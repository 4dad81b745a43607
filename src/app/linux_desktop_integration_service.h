#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/task.h"

namespace pelora {

// Environment variables by name, as the process sees them or as a test gives them.
using EnvironmentMap = std::map<std::string, std::string>;

// Puts the program into the desktop's application menu when it runs as an AppImage: a
// desktop entry for the current user that launches the AppImage, a 512 x 512 icon, and
// refreshed desktop caches. The user can switch this off, which removes both files and
// leaves an opt-out marker that later starts respect. Keeps no state in memory: every
// operation reads the environment it is given and the files on disk.
//
// Cache refreshes look the tools up on the environment's PATH (the process's own PATH
// when the map has none); a tool that is missing or fails is ignored.
class LinuxDesktopIntegrationService {
  public:
    LinuxDesktopIntegrationService() = delete;

    static constexpr std::string_view kDesktopEntryName = "net.quenlo.pelora.desktop";
    static constexpr std::string_view kOptOutMarkerContent = "disabled\n";
    // The icon written when the AppImage brings none of its own.
    static constexpr std::string_view kIconResource =
        "/net/quenlo/pelora/assets/icons/play_store_512.png";

    static EnvironmentMap processEnvironment();

    // True when APPIMAGE is set and not empty.
    static bool isRunningAsAppImage(const EnvironmentMap& environment = processEnvironment());

    // <data home>/applications/net.quenlo.pelora.desktop; absent without a data home.
    static std::optional<std::string> desktopEntryFile(const EnvironmentMap& environment);
    // <data home>/icons/hicolor/512x512/apps/net.quenlo.pelora.png; absent without one.
    static std::optional<std::string> iconFile(const EnvironmentMap& environment);
    // <configuration home>/pelora/no_desktop_integration; absent without one.
    static std::optional<std::string> optOutMarkerFile(const EnvironmentMap& environment);

    // The desktop entry that launches the AppImage at appImagePath.
    static std::string desktopEntryText(std::string_view appImagePath);

    // True when the desktop entry exists, whether or not this is an AppImage.
    static Task<bool> isIntegrated(EnvironmentMap environment = processEnvironment());

    // Writes the icon and (when its content changed) the desktop entry, deletes the
    // opt-out marker and refreshes the caches. False outside an AppImage, without a
    // data home, or on a file error; what was written before the error stays.
    static Task<bool> install(EnvironmentMap environment = processEnvironment());

    // Deletes the entry and the icon, writes the opt-out marker and refreshes the
    // caches. False on a file error.
    static Task<bool> uninstall(EnvironmentMap environment = processEnvironment());

    // The automatic integration at start-up: installs when running as an AppImage and
    // the user has not opted out. Failures are ignored.
    static Task<void> ensureAutoIntegrated(EnvironmentMap environment = processEnvironment());
};

}  // namespace pelora
