/*
 * Copies resources compiled into the program out to ordinary files, for consumers that can only
 * read a path. writeAssetFile compares the target with the embedded bytes first and writes only on
 * a difference, so a repeated call normally just reads. trayIconFile applies it to the tray icon
 * in the user's runtime directory.
 */
#include "app/asset_files.h"

#include <gio/gio.h>

#include <fstream>
#include <iterator>

#include "core/async/errors.h"
#include "core/storage/app_directories.h"
#include "core/storage/atomic_file.h"
#include "core/storage/embedded_resource.h"
#include "core/utils/app_logger.h"

namespace pelora {
namespace {

constexpr AppLogger kLogger("AssetFiles");

std::optional<std::string> currentContent(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::optional<std::string> writeAssetFile(std::string_view resourcePath,
                                          const std::string& directory) {
    const std::string resource(resourcePath);
    const auto content = embeddedResource(resource);
    if (!content) {
        kLogger.error("Ressource absente : " + resource);
        return std::nullopt;
    }
    // The substring keeps its slash, so directory comes without a trailing one: "/x" and
    // "/a/b.png" give "/x/b.png". resourcePath must contain a slash, or rfind's npos makes substr
    // throw.
    const std::string path = directory + resource.substr(resource.rfind('/'));
    // A missing or unreadable file gives an empty optional, which differs from any content, so the
    // file gets written.
    if (currentContent(path) == *content) {
        return path;
    }
    if (g_mkdir_with_parents(directory.c_str(), 0700) != 0) {
        kLogger.warning("Création impossible du dossier " + directory);
        return std::nullopt;
    }
    try {
        writeFileAtomically(path, *content);
    } catch (const AppError&) {
        kLogger.error("Écriture impossible de " + path, std::current_exception());
        return std::nullopt;
    }
    return path;
}

std::optional<std::string> trayIconFile() {
    return writeAssetFile(kTrayIconResource, std::string(g_get_user_runtime_dir()) + "/" +
                                                 std::string(kApplicationId));
}

}  // namespace pelora
