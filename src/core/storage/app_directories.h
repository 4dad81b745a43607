#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelora {

inline constexpr std::string_view kApplicationId = "net.quenlo.pelora";

// What the application-support directory is derived from.
struct AppDirectoryEnvironment {
    std::optional<std::string> xdgDataHome;  // XDG_DATA_HOME
    std::optional<std::string> home;         // HOME
    std::string executableName;              // the running program's file name

    static AppDirectoryEnvironment fromProcess();
};

// The XDG data home: XDG_DATA_HOME when set and not empty, else ~/.local/share; absent
// when neither is known.
std::optional<std::string> dataHomeDirectory(const AppDirectoryEnvironment& env);

// The per-user data directory that holds the playlist and the preferences: the
// application-id directory in the XDG data home (XDG_DATA_HOME when set and not
// empty, else ~/.local/share). When that directory does not exist but one named after
// the executable does, that one is used; otherwise the application-id directory is
// created with its parents. Absent when no data home can be determined or the
// directory cannot be created.
std::optional<std::string> applicationSupportDirectory(const AppDirectoryEnvironment& env);
std::optional<std::string> applicationSupportDirectory();

// The same directory for a reader that must leave the disk as it is: absent when neither
// the application-id directory nor the executable's one exists.
std::optional<std::string> existingApplicationSupportDirectory(const AppDirectoryEnvironment& env);

}  // namespace pelora
