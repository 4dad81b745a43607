/*
 * Adds an AppImage to the current user's desktop menu and takes it out again, using only files
 * under the XDG data and configuration directories. The paths are derived from the environment map
 * passed in, then install and uninstall run their file steps one after another as coroutines over
 * GIO and end by refreshing the desktop caches. Helpers report failures by throwing; install and
 * uninstall catch them, log them and return false. The opt-out marker links the operations:
 * uninstall writes it, install removes it and ensureAutoIntegrated obeys it.
 */
#include "app/linux_desktop_integration_service.h"

#include <gio/gio.h>

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/errors.h"
#include "core/async/gerror_translation.h"
#include "core/async/gio_awaiter.h"
#include "core/async/gobject_ptr.h"
#include "core/constants/openable_video_types.h"
#include "core/storage/embedded_resource.h"
#include "core/storage/file_tree.h"
#include "core/utils/app_logger.h"
#include "core/utils/glib_string.h"
#include "features/streaming_engine/data/child_process.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;

constexpr AppLogger kLogger("LinuxDesktopIntegrationService");

// "video/mp4;video/x-m4v;...;": every type the program opens, each ended by a semicolon.
std::string mimeTypeList() {
    std::string list;
    for (const std::string_view type : kOpenableVideoMimeTypes) {
        list.append(type).append(";");
    }
    return list;
}

// The cache tools finish in well under a second; the limit only keeps a hung one from
// holding the integration forever.
constexpr auto kCacheToolLimit = 60s;

// A variable that is set but empty counts as unset, so an empty XDG_DATA_HOME falls back to HOME
// instead of producing paths that start at the root.
std::optional<std::string> nonEmpty(const EnvironmentMap& environment, const char* name) {
    const auto found = environment.find(name);
    if (found == environment.end() || found->second.empty()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<std::string> _resolveHome(const EnvironmentMap& environment) {
    return nonEmpty(environment, "HOME");
}

// With XDG_DATA_HOME unset and HOME=/home/a this gives /home/a/.local/share. With neither, there
// is no place to install to and the callers get an absent path.
std::optional<std::string> _resolveDataHome(const EnvironmentMap& environment) {
    if (auto xdg = nonEmpty(environment, "XDG_DATA_HOME")) {
        return xdg;
    }
    if (auto home = _resolveHome(environment)) {
        return *home + "/.local/share";
    }
    return std::nullopt;
}

std::optional<std::string> _resolveConfigHome(const EnvironmentMap& environment) {
    if (auto xdg = nonEmpty(environment, "XDG_CONFIG_HOME")) {
        return xdg;
    }
    if (auto home = _resolveHome(environment)) {
        return *home + "/.config";
    }
    return std::nullopt;
}

// Escapes a path for use inside the double quotes that desktopEntryText puts around it. A percent
// sign is doubled because Exec reads a single one as the start of a field code such as %U. For
// example, /opt/50%$a becomes /opt/50%%\$a.
std::string _escapeDesktopExecArg(std::string_view value) {
    std::string escaped;
    escaped.reserve(value.size());
    for (const char c : value) {
        switch (c) {
            case '\\':
            case '"':
            case '$':
            case '`':
                escaped += '\\';
                escaped += c;
                break;
            case '%':
                escaped += "%%";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// g_file_new_for_path returns a reference the caller owns, hence adopt.
GObjectPtr<GFile> fileFor(const std::string& path) {
    return GObjectPtr<GFile>::adopt(g_file_new_for_path(path.c_str()));
}

std::string parentOf(const std::string& path) {
    return takeGlibString(g_path_get_dirname(path.c_str()));
}

void makeDirectoryWithParents(const std::string& directory) {
    // GIO has no asynchronous form of this; it is a few mkdir calls at most.
    if (g_mkdir_with_parents(directory.c_str(), 0755) != 0) {
        throw FileError("Création impossible du dossier " + directory);
    }
}

// The file's content, or absent when it does not exist.
Task<std::optional<std::string>> readIfExists(std::string path) {
    // The path is taken by value, here and in the coroutines below, so that it lives in the
    // coroutine's frame and stays valid while the task is suspended, whatever the caller does with
    // its own string.
    auto file = fileFor(path);
    auto result = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
        g_file_load_contents_async(file.get(), nullptr, cb, data);
    });
    char* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (!g_file_load_contents_finish(file.get(), result.get(), &contents, &length, nullptr,
                                     &error)) {
        // Only a missing file is an ordinary result. Other errors, such as a refused permission,
        // go on to throwIfGError, so they cannot be mistaken for absence.
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND)) {
            g_error_free(error);
            co_return std::nullopt;
        }
        throwIfGError(error, ErrorContext::file);
    }
    co_return takeGlibString(contents, length);
}

// Replaces the file through a temporary file renamed over it, flushed first.
Task<void> writeContent(std::string path, std::string content) {
    // g_bytes_new copies the content, and the frame keeps this reference until the replacement has
    // finished.
    const std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(
        g_bytes_new(content.data(), content.size()), g_bytes_unref);
    auto file = fileFor(path);
    auto result = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
        g_file_replace_contents_bytes_async(file.get(), bytes.get(), nullptr, FALSE,
                                            G_FILE_CREATE_NONE, nullptr, cb, data);
    });
    GError* error = nullptr;
    g_file_replace_contents_finish(file.get(), result.get(), nullptr, &error);
    throwIfGError(error, ErrorContext::file);
}

Task<void> deleteIfExists(std::string path) {
    auto file = fileFor(path);
    auto result = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
        g_file_delete_async(file.get(), G_PRIORITY_DEFAULT, nullptr, cb, data);
    });
    GError* error = nullptr;
    // A file that is already gone is the wanted outcome, so that error is freed and dropped. After
    // a successful delete error is still null and the last line has nothing to throw.
    if (!g_file_delete_finish(file.get(), result.get(), &error) &&
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND)) {
        g_error_free(error);
        co_return;
    }
    throwIfGError(error, ErrorContext::file);
}

// Replaces an existing target. GIO does not create the target's parent directory, so it has to
// exist beforehand; install sees to that.
Task<void> copyOver(std::string source, std::string target) {
    auto from = fileFor(source);
    auto to = fileFor(target);
    auto result = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
        g_file_copy_async(from.get(), to.get(), G_FILE_COPY_OVERWRITE, G_PRIORITY_DEFAULT, nullptr,
                          nullptr, nullptr, cb, data);
    });
    GError* error = nullptr;
    g_file_copy_finish(from.get(), result.get(), &error);
    throwIfGError(error, ErrorContext::file);
}

// The icon shipped in the AppImage's mounted directory wins over the embedded one. The embedded
// icon is used when APPDIR is unset or holds no such file, not when the copy fails: that error
// reaches the caller.
Task<void> _writeIcon(EnvironmentMap environment, std::string iconPath) {
    if (const auto appDir = nonEmpty(environment, "APPDIR")) {
        const std::string bundled = *appDir + "/net.quenlo.pelora.png";
        if (pathExists(bundled)) {
            co_await copyOver(bundled, iconPath);
            co_return;
        }
    }
    auto icon = embeddedResource(LinuxDesktopIntegrationService::kIconResource);
    if (!icon) {
        throw FileError("Icône absente du programme");
    }
    co_await writeContent(std::move(iconPath), std::move(*icon));
}

// The executable called name in one of the PATH's directories, or absent.
std::optional<std::string> findOnPath(const EnvironmentMap& environment, const std::string& name) {
    // A PATH in the map replaces the process's own even when it is empty. In that case the split
    // yields no directories and no tool is found, which lets a caller turn the cache refresh off.
    const auto own = environment.find("PATH");
    const char* processPath = g_getenv("PATH");
    const std::string path =
        own != environment.end() ? own->second : std::string(processPath ? processPath : "");
    gchar** directories = g_strsplit(path.c_str(), ":", -1);
    std::optional<std::string> found;
    for (gchar** directory = directories; *directory && !found; ++directory) {
        // An empty element, as in "/usr/bin::/bin", means the current directory to a shell; here
        // it is skipped.
        if (**directory == '\0') {
            continue;
        }
        std::string candidate = std::string(*directory) + "/" + name;
        // Directories usually carry the execute bit too, so the first test alone would accept a
        // directory with the tool's name.
        if (g_file_test(candidate.c_str(), G_FILE_TEST_IS_EXECUTABLE) &&
            !g_file_test(candidate.c_str(), G_FILE_TEST_IS_DIR)) {
            found = std::move(candidate);
        }
    }
    g_strfreev(directories);
    return found;
}

Task<void> runCacheTool(EnvironmentMap environment, std::string name,
                        std::vector<std::string> arguments) {
    const auto program = findOnPath(environment, name);
    if (!program) {
        co_return;
    }
    // The resolved path goes first, as the program to run, followed by its arguments.
    arguments.insert(arguments.begin(), *program);
    // The caches are a convenience: a tool that cannot run or exceeds the limit is logged here, so
    // that install and uninstall still succeed.
    try {
        co_await ChildProcess::run(std::move(arguments), kCacheToolLimit);
    } catch (const std::exception& failure) {
        kLogger.warning(name + " : " + failure.what());
    }
}

Task<void> _refreshDesktopCaches(EnvironmentMap environment) {
    const auto dataHome = _resolveDataHome(environment);
    if (!dataHome) {
        co_return;
    }
    // g++ 12 cannot build braced string lists inside a coroutine ("array used as
    // initializer"), hence the named vectors.
    std::vector<std::string> desktopDatabase{"-q", *dataHome + "/applications"};
    // The tools run one after the other, and a failure of the first does not stop the second,
    // because runCacheTool catches it.
    co_await runCacheTool(environment, "update-desktop-database", std::move(desktopDatabase));
    std::vector<std::string> iconCache{"-q", "-t", "-f", *dataHome + "/icons/hicolor"};
    co_await runCacheTool(environment, "gtk-update-icon-cache", std::move(iconCache));
}

}  // namespace

EnvironmentMap LinuxDesktopIntegrationService::processEnvironment() {
    EnvironmentMap environment;
    gchar** names = g_listenv();
    for (gchar** name = names; *name; ++name) {
        // A variable can disappear between the listing and this lookup, in which case g_getenv
        // returns null and the name is left out.
        if (const char* value = g_getenv(*name)) {
            environment.emplace(*name, value);
        }
    }
    g_strfreev(names);
    return environment;
}

bool LinuxDesktopIntegrationService::isRunningAsAppImage(const EnvironmentMap& environment) {
    return nonEmpty(environment, "APPIMAGE").has_value();
}

std::optional<std::string> LinuxDesktopIntegrationService::desktopEntryFile(
    const EnvironmentMap& environment) {
    const auto dataHome = _resolveDataHome(environment);
    if (!dataHome) {
        return std::nullopt;
    }
    return *dataHome + "/applications/" + std::string(kDesktopEntryName);
}

std::optional<std::string> LinuxDesktopIntegrationService::iconFile(
    const EnvironmentMap& environment) {
    const auto dataHome = _resolveDataHome(environment);
    if (!dataHome) {
        return std::nullopt;
    }
    return *dataHome + "/icons/hicolor/512x512/apps/net.quenlo.pelora.png";
}

std::optional<std::string> LinuxDesktopIntegrationService::optOutMarkerFile(
    const EnvironmentMap& environment) {
    const auto configHome = _resolveConfigHome(environment);
    if (!configHome) {
        return std::nullopt;
    }
    return *configHome + "/pelora/no_desktop_integration";
}

// The path is quoted so that spaces in it do not split the command. %U stays outside the quotes,
// since it is a field code that the launcher replaces with the URLs to open.
std::string LinuxDesktopIntegrationService::desktopEntryText(std::string_view appImagePath) {
    return "[Desktop Entry]\n"
           "Version=1.0\n"
           "Type=Application\n"
           "Name=Pelora\n"
           "Comment=Diffusez vos vidéos locales vers votre TV (Google Cast, AirPlay, DLNA)\n"
           "Exec=\"" +
           _escapeDesktopExecArg(appImagePath) +
           "\" %U\n"
           "Icon=net.quenlo.pelora\n"
           "Terminal=false\n"
           "Categories=AudioVideo;Video;Player;\n"
           "MimeType=" +
           mimeTypeList() +
           "\n"
           "StartupWMClass=net.quenlo.pelora\n";
}

Task<bool> LinuxDesktopIntegrationService::isIntegrated(EnvironmentMap environment) {
    const auto entry = desktopEntryFile(environment);
    // Looks at the entry alone: a missing icon or an existing opt-out marker does not change the
    // answer.
    co_return entry&& pathExists(*entry);
}

Task<bool> LinuxDesktopIntegrationService::install(EnvironmentMap environment) {
    const auto appImage = nonEmpty(environment, "APPIMAGE");
    const auto entry = desktopEntryFile(environment);
    const auto icon = iconFile(environment);
    // All three values are checked before anything is written, so a run outside an AppImage leaves
    // the disk untouched.
    if (!appImage || !entry || !icon) {
        co_return false;
    }
    try {
        // The icon comes before the entry. If it fails, no new entry is written, and isIntegrated
        // does not report a first installation that stopped halfway.
        makeDirectoryWithParents(parentOf(*icon));
        co_await _writeIcon(environment, *icon);
        makeDirectoryWithParents(parentOf(*entry));
        const std::string text = desktopEntryText(*appImage);
        // An absent entry differs from any text and is written. So is one with an outdated path:
        // after the AppImage moves from /a/P.AppImage to /b/P.AppImage, the Exec line differs and
        // the next install updates it.
        if (co_await readIfExists(*entry) != text) {
            co_await writeContent(*entry, text);
        }
        // Installing cancels an earlier opt-out. The marker goes only once the entry is in place,
        // so an error before this point leaves the user's choice as it was.
        if (const auto marker = optOutMarkerFile(environment)) {
            co_await deleteIfExists(*marker);
        }
        co_await _refreshDesktopCaches(environment);
    } catch (const std::exception&) {
        kLogger.error("Intégration bureau impossible", std::current_exception());
        co_return false;
    }
    kLogger.info("Intégration bureau AppImage active : " + *entry);
    co_return true;
}

Task<bool> LinuxDesktopIntegrationService::uninstall(EnvironmentMap environment) {
    try {
        if (const auto entry = desktopEntryFile(environment)) {
            co_await deleteIfExists(*entry);
        }
        if (const auto icon = iconFile(environment)) {
            co_await deleteIfExists(*icon);
        }
        // Without the marker, the next start from an AppImage would install everything again
        // through ensureAutoIntegrated. It is written even when there was no entry or icon to
        // delete.
        if (const auto marker = optOutMarkerFile(environment)) {
            makeDirectoryWithParents(parentOf(*marker));
            co_await writeContent(*marker, std::string(kOptOutMarkerContent));
        }
        co_await _refreshDesktopCaches(environment);
    } catch (const std::exception&) {
        kLogger.error("Retrait de l'intégration bureau impossible", std::current_exception());
        co_return false;
    }
    co_return true;
}

// Runs the whole of install at each eligible start, not just the first, which brings the entry up
// to date after the AppImage has moved.
Task<void> LinuxDesktopIntegrationService::ensureAutoIntegrated(EnvironmentMap environment) {
    if (!isRunningAsAppImage(environment)) {
        co_return;
    }
    const auto marker = optOutMarkerFile(environment);
    // Without a configuration home there is no marker to find, so the integration goes ahead.
    if (marker && pathExists(*marker)) {
        co_return;
    }
    // install logs its own failures, so its result is dropped. The map can be moved because the
    // marker has already been checked.
    co_await install(std::move(environment));
}

}  // namespace pelora
