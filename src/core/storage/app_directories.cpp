/*
 * Finds, and if need be creates, the per-user data directory. fromProcess takes a snapshot of the
 * environment, and the other functions work from that snapshot plus the disk. The lookup that
 * changes nothing runs first, and creation happens only when it finds no directory.
 */
#include "core/storage/app_directories.h"

#include <glib.h>
#include <sys/stat.h>

#include <cstdlib>

#include "core/utils/app_logger.h"
#include "core/utils/glib_string.h"

namespace pelora {
namespace {

constexpr AppLogger kLogger("AppDirectories");

std::optional<std::string> nonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a directory counts; a failure such as a denied
    // permission reads as no directory.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string currentExecutableName() {
    // The link can't be read where /proc is missing; the name GLib holds for the program then
    // serves, and a fixed one after that.
    const GCharPtr target(g_file_read_link("/proc/self/exe", nullptr));
    if (!target) {
        const char* prgname = g_get_prgname();
        return prgname ? prgname : "pelora";
    }
    return takeGlibString(g_path_get_basename(target.get()));
}

}  // namespace

AppDirectoryEnvironment AppDirectoryEnvironment::fromProcess() {
    return {nonEmptyEnv("XDG_DATA_HOME"), nonEmptyEnv("HOME"), currentExecutableName()};
}

std::optional<std::string> dataHomeDirectory(const AppDirectoryEnvironment& env) {
    if (env.xdgDataHome && !env.xdgDataHome->empty()) {
        return *env.xdgDataHome;
    }
    if (env.home && !env.home->empty()) {
        // With HOME=/home/ana this gives /home/ana/.local/share.
        return *env.home + "/.local/share";
    }
    return std::nullopt;
}

std::optional<std::string> existingApplicationSupportDirectory(const AppDirectoryEnvironment& env) {
    const auto home = dataHomeDirectory(env);
    if (!home) {
        return std::nullopt;
    }
    const std::string appDir = *home + "/" + std::string(kApplicationId);
    if (isDirectory(appDir)) {
        return appDir;
    }
    // An empty name would make the path the data home itself, which usually exists and would be
    // taken for the application's directory; a slash would lead to another level.
    if (!env.executableName.empty() && env.executableName.find('/') == std::string::npos) {
        const std::string legacy = *home + "/" + env.executableName;
        if (isDirectory(legacy)) {
            return legacy;
        }
    }
    return std::nullopt;
}

std::optional<std::string> applicationSupportDirectory(const AppDirectoryEnvironment& env) {
    if (auto existing = existingApplicationSupportDirectory(env)) {
        return existing;
    }
    const auto home = dataHomeDirectory(env);
    if (!home) {
        return std::nullopt;
    }
    const std::string appDir = *home + "/" + std::string(kApplicationId);
    // Mode 0700 applies to each directory created here, missing parents included; those already
    // present keep their permissions.
    if (g_mkdir_with_parents(appDir.c_str(), 0700) != 0) {
        kLogger.error("Création impossible du répertoire de données " + appDir);
        return std::nullopt;
    }
    return appDir;
}

std::optional<std::string> applicationSupportDirectory() {
    return applicationSupportDirectory(AppDirectoryEnvironment::fromProcess());
}

}  // namespace pelora
