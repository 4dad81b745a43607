/*
 * Reads a preference asynchronously through GIO and writes it synchronously. The directory locator
 * is called again for each read and write, so its answer is never cached here. Failed file
 * operations are logged and returned as an absent value or false.
 */
#include "features/preferences/data/preference_file.h"

#include <gio/gio.h>

#include <utility>

#include "core/async/errors.h"
#include "core/async/gio_awaiter.h"
#include "core/async/gobject_ptr.h"
#include "core/storage/app_directories.h"
#include "core/storage/atomic_file.h"
#include "core/utils/app_logger.h"
#include "core/utils/glib_string.h"
#include "core/utils/unicode_whitespace.h"

namespace pelora {
namespace {

constexpr AppLogger kLogger("PreferenceFile");

// The path is taken by value because the coroutine still uses it after suspending, when a caller's
// string might be gone.
Task<std::optional<std::string>> readTrimmed(std::string path) {
    auto file = GObjectPtr<GFile>::adopt(g_file_new_for_path(path.c_str()));
    auto loaded = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
        g_file_load_contents_async(file.get(), nullptr, cb, data);
    });
    char* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (!g_file_load_contents_finish(file.get(), loaded.get(), &contents, &length, nullptr,
                                     &error)) {
        // A missing file is the normal state before the first save, so it is not logged.
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND)) {
            kLogger.warning("Lecture impossible de " + path + " : " + error->message);
        }
        // The error belongs to this function and is freed only after its message has been logged.
        g_error_free(error);
        co_return std::nullopt;
    }
    const std::string text = takeGlibString(contents, length);
    // Checked before trimming, so callers receive valid UTF-8 only. With an explicit length the
    // check also refuses text that contains a zero byte.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        kLogger.warning("Contenu illisible dans " + path);
        co_return std::nullopt;
    }
    co_return std::string(trimWhitespace(text));
}

}  // namespace

PreferenceFile::DirectoryLocator PreferenceFile::applicationSupport() {
    // Nothing is looked up or created until a read or write calls the returned function.
    return [] { return applicationSupportDirectory(); };
}

PreferenceFile::DirectoryLocator PreferenceFile::existingApplicationSupport() {
    return
        [] { return existingApplicationSupportDirectory(AppDirectoryEnvironment::fromProcess()); };
}

PreferenceFile::PreferenceFile(std::string fileName, DirectoryLocator directory)
    : fileName_(std::move(fileName)), directory_(std::move(directory)) {}

std::optional<std::string> PreferenceFile::path() const {
    const auto directory = directory_();
    if (!directory) {
        return std::nullopt;
    }
    return *directory + "/" + fileName_;
}

Task<std::optional<std::string>> PreferenceFile::read() const {
    const auto target = path();
    if (!target) {
        co_return std::nullopt;
    }
    co_return co_await readTrimmed(*target);
}

bool PreferenceFile::write(std::string_view value) const {
    const auto directory = directory_();
    if (!directory) {
        return false;
    }
    // The path is built here rather than by path(), since the directory itself is needed to create
    // it and a second locator call could answer differently.
    const std::string target = *directory + "/" + fileName_;
    // Directories created here are open to their owner only; existing ones keep their permissions.
    if (g_mkdir_with_parents(directory->c_str(), 0700) != 0) {
        kLogger.warning("Création impossible du dossier " + *directory);
        return false;
    }
    try {
        writeFileAtomically(target, value);
        return true;
    } catch (const AppError&) {
        kLogger.error("Écriture impossible de " + target, std::current_exception());
        return false;
    }
}

}  // namespace pelora
