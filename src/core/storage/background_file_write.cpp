#include "core/storage/background_file_write.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>

#include "core/async/errors.h"
#include "core/async/gio_awaiter.h"
#include "core/async/gobject_ptr.h"
#include "core/async/main_loop.h"

namespace pelora {

Task<void> writeFileInBackground(std::string path, std::string bytes) {
    const OutsideWork underWay;
    // GIO writes a file that does not exist yet in place, and replaces one that does
    // through a temporary file: an empty file first makes even the first write whole.
    const int created = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (created >= 0) {
        ::close(created);
    }
    auto file = GObjectPtr<GFile>::adopt(g_file_new_for_path(path.c_str()));
    auto* moved = new std::string(std::move(bytes));
    GBytes* content = g_bytes_new_with_free_func(
        moved->data(), moved->size(), [](gpointer text) { delete static_cast<std::string*>(text); },
        moved);
    auto result = co_await gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
        g_file_replace_contents_bytes_async(file.get(), content, nullptr, FALSE, G_FILE_CREATE_NONE,
                                            nullptr, callback, data);
    });
    g_bytes_unref(content);
    GError* error = nullptr;
    if (!g_file_replace_contents_finish(file.get(), result.get(), nullptr, &error)) {
        const std::string message = error->message;
        g_error_free(error);
        throw FileError("cannot write " + path + ": " + message);
    }
}

}  // namespace pelora
