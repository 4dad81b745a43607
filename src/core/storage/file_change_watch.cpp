/*
 * Watches a directory through inotify and calls back from the GLib main loop when the chosen file
 * has been written or renamed into place. Watching the directory rather than the file keeps the
 * watch working after a rename puts a new file under the name. If setup fails, the object logs a
 * warning and stays inert.
 */
#include "core/storage/file_change_watch.h"

#include <glib-unix.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/utils/app_logger.h"

namespace pelora {
namespace {

constexpr AppLogger kLogger("FileChangeWatch");

// Written in place and closed, or written aside and renamed over the name.
constexpr uint32_t kWatchedEvents = IN_CLOSE_WRITE | IN_MOVED_TO;

}  // namespace

FileChangeWatch::FileChangeWatch(const std::string& directory, std::string fileName,
                                 std::function<void()> changed)
    : fileName_(std::move(fileName)), changed_(std::move(changed)) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0 || inotify_add_watch(fd_, directory.c_str(), kWatchedEvents | IN_ONLYDIR) < 0) {
        kLogger.warning("Surveillance impossible de " + directory + " : " + std::strerror(errno));
        if (fd_ >= 0) {
            // Resetting to -1 keeps the destructor from closing the descriptor twice.
            close(std::exchange(fd_, -1));
        }
        return;
    }
    // The loop holds a raw pointer to this object, which must stay at its address until the source
    // is removed.
    source_ = g_unix_fd_add(fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_ERR | G_IO_HUP),
                            &FileChangeWatch::onReadable, this);
}

FileChangeWatch::~FileChangeWatch() {
    if (source_ != 0) {
        // Removed before the descriptor is closed, so the loop never polls a closed or reused one.
        g_source_remove(source_);
    }
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool FileChangeWatch::drainEvents() {
    bool named = false;
    alignas(struct inotify_event) char buffer[4096];
    while (true) {
        const ssize_t length = read(fd_, buffer, sizeof buffer);
        // The descriptor is non-blocking, so an empty queue ends the loop with an error result
        // instead of waiting.
        if (length <= 0) {
            return named;
        }
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
            // An event without a name concerns no file in the directory; an empty fileName_
            // accepts every named one.
            if (event->len > 0 && (fileName_.empty() || fileName_ == event->name)) {
                named = true;
            }
            // Records vary in size: a 16-byte header with len 32 advances by 48.
            offset += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        }
    }
}

gboolean FileChangeWatch::onReadable(gint, GIOCondition condition, gpointer self) {
    auto* watch = static_cast<FileChangeWatch*>(self);
    if ((condition & (G_IO_ERR | G_IO_HUP)) != 0) {
        // Returning G_SOURCE_REMOVE destroys the source, so its id is cleared to keep the
        // destructor from removing it again.
        watch->source_ = 0;
        return G_SOURCE_REMOVE;
    }
    if (watch->drainEvents()) {
        watch->changed_();
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace pelora
