/*
 * Runs GIO's callback-style file operations as coroutine steps: each one starts through gioAsync,
 * suspends until its result arrives, then hands that result to the matching finish function and
 * turns a GError into an exception. deleteTree combines these steps, asking for the type, listing
 * a directory, recursing into its entries and deleting the emptied directory last. The existence
 * and size checks are plain blocking calls instead.
 */
#include "core/storage/file_tree.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include "core/async/gerror_translation.h"
#include "core/async/gio_awaiter.h"
#include "core/async/gobject_ptr.h"

namespace pelora {
namespace {

GObjectPtr<GFile> fileFor(const std::string& path) {
    return GObjectPtr<GFile>::adopt(g_file_new_for_path(path.c_str()));
}

// Links are not followed here, so a link to a directory has the link's own type and deleteTree
// removes it without descending.
Task<GFileType> queryType(GFile* file) {
    auto result = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
        g_file_query_info_async(file, G_FILE_ATTRIBUTE_STANDARD_TYPE,
                                G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, G_PRIORITY_DEFAULT, nullptr,
                                cb, data);
    });
    GError* error = nullptr;
    auto info = GObjectPtr<GFileInfo>::adopt(g_file_query_info_finish(file, result.get(), &error));
    throwIfGError(error, ErrorContext::file);
    co_return g_file_info_get_file_type(info.get());
}

Task<void> deleteOne(GFile* file) {
    auto result = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
        g_file_delete_async(file, G_PRIORITY_DEFAULT, nullptr, cb, data);
    });
    GError* error = nullptr;
    g_file_delete_finish(file, result.get(), &error);
    throwIfGError(error, ErrorContext::file);
}

}  // namespace

// lstat looks at the link itself, which is why a dangling one counts. Any lstat failure, such as a
// parent that cannot be searched, reads as absent.
bool pathExists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

bool isRegularFile(const std::string& path) {
    return regularFileSize(path).has_value();
}

std::optional<std::int64_t> regularFileSize(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(st.st_size);
}

Task<std::vector<std::string>> listDirectory(std::string path) {
    auto dir = fileFor(path);
    auto opened = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
        g_file_enumerate_children_async(dir.get(), G_FILE_ATTRIBUTE_STANDARD_NAME,
                                        G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, G_PRIORITY_DEFAULT,
                                        nullptr, cb, data);
    });
    // Shared by the finish calls below; GLib requires it to be null on entry to each of them.
    GError* error = nullptr;
    auto enumerator = GObjectPtr<GFileEnumerator>::adopt(
        g_file_enumerate_children_finish(dir.get(), opened.get(), &error));
    throwIfGError(error, ErrorContext::file);

    std::vector<std::string> names;
    while (true) {
        // Entries arrive in batches of at most 64: 150 of them can come as 64, 64 and 22, then a
        // null list.
        auto batch = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
            g_file_enumerator_next_files_async(enumerator.get(), 64, G_PRIORITY_DEFAULT, nullptr,
                                               cb, data);
        });
        GList* infos = g_file_enumerator_next_files_finish(enumerator.get(), batch.get(), &error);
        throwIfGError(error, ErrorContext::file);
        // Null also accompanies a failure, so it means the end of the directory only once the
        // error has been checked.
        if (infos == nullptr) {
            break;
        }
        for (GList* item = infos; item != nullptr; item = item->next) {
            names.emplace_back(g_file_info_get_name(G_FILE_INFO(item->data)));
        }
        // The list and one reference to each info belong to the caller; the names were copied out
        // above.
        g_list_free_full(infos, g_object_unref);
    }
    // Closing on drop is enough: an enumerator closes itself when finalized.
    co_return names;
}

Task<void> deleteTree(std::string path) {
    auto file = fileFor(path);
    if (co_await queryType(file.get()) == G_FILE_TYPE_DIRECTORY) {
        for (const std::string& name : co_await listDirectory(path)) {
            co_await deleteTree(path + "/" + name);
        }
    }
    // GIO does not delete a directory that still has entries, so this comes after the loop. A
    // failure on one entry leaves by exception and keeps the parent.
    co_await deleteOne(file.get());
}

}  // namespace pelora
