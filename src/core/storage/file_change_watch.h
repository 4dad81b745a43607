#pragma once

#include <glib.h>

#include <functional>
#include <string>

namespace pelora {

// Calls back on the main loop whenever the file with the given name in a directory has
// been written and closed, or renamed into place, as the kernel reports it (with an empty
// name: whenever any file there has). Destroying
// the watch stops the calls. When the directory cannot be watched, isActive() is false
// and nothing is ever called.
//
// inotify is read directly: GIO's directory monitor holds events back for up to 100 ms
// while a directory is busy, which is exactly while FFmpeg writes a segment.
class FileChangeWatch {
  public:
    FileChangeWatch(const std::string& directory, std::string fileName,
                    std::function<void()> changed);
    ~FileChangeWatch();
    FileChangeWatch(const FileChangeWatch&) = delete;
    FileChangeWatch& operator=(const FileChangeWatch&) = delete;

    bool isActive() const { return fd_ >= 0; }

  private:
    static gboolean onReadable(gint fd, GIOCondition condition, gpointer self);
    // True when one of the pending events names the file.
    bool drainEvents();

    std::string fileName_;
    std::function<void()> changed_;
    int fd_ = -1;
    guint source_ = 0;
};

}  // namespace pelora
