#include "core/storage/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/async/errors.h"
#include "core/async/main_loop.h"

namespace pelora {
namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
    throw FileError(what + " " + path + ": " + std::strerror(error));
}

std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

mode_t modeForNewContent(const std::string& path, bool privateIfNew) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        return st.st_mode & 07777;
    }
    if (privateIfNew) {
        return 0600;
    }
    // Reading the umask means setting it; the engine runs on one thread.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

void writeAll(int fd, std::string_view bytes, const std::string& tempPath) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("cannot write", tempPath, errno);
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

// Makes the rename itself durable. Some file systems refuse to sync a directory; the
// data is already safe by then, so that is not a failure.
void syncDirectory(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// A temporary file beside a path, which either replaces it in the end or is removed.
class PendingReplacement {
  public:
    PendingReplacement(std::string path, bool durable)
        : path_(std::move(path)),
          tempPath_(path_ + ".tmp-XXXXXX"),
          durable_(durable),
          mode_(modeForNewContent(path_, !durable)) {
        fd_ = ::mkostemp(tempPath_.data(), O_CLOEXEC);
        if (fd_ < 0) {
            fail("cannot create a temporary file beside", path_, errno);
        }
    }
    PendingReplacement(const PendingReplacement&) = delete;
    PendingReplacement& operator=(const PendingReplacement&) = delete;
    ~PendingReplacement() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!replaced_) {
            ::unlink(tempPath_.c_str());
        }
    }

    void write(std::string_view bytes) { writeAll(fd_, bytes, tempPath_); }
    // Starts writing what was written so far to disk, without waiting: the flush at the
    // end then finds little left to do.
    void startWriteback() { ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE); }

    void replace() {
        if (::fchmod(fd_, mode_) != 0) {
            fail("cannot set the permissions of", tempPath_, errno);
        }
        if (durable_ && ::fsync(fd_) != 0) {
            fail("cannot flush", tempPath_, errno);
        }
        // Network file systems may report a deferred write error only here.
        const int closed = ::close(std::exchange(fd_, -1));
        if (closed != 0 && errno != EINTR) {
            fail("cannot close", tempPath_, errno);
        }
        if (::rename(tempPath_.c_str(), path_.c_str()) != 0) {
            fail("cannot replace", path_, errno);
        }
        replaced_ = true;
        if (durable_) {
            syncDirectory(directoryOf(path_));
        }
    }

  private:
    std::string path_;
    std::string tempPath_;
    bool durable_;
    mode_t mode_;
    int fd_ = -1;
    bool replaced_ = false;
};

void replaceFile(const std::string& path, std::string_view bytes, bool durable) {
    PendingReplacement file(path, durable);
    file.write(bytes);
    file.replace();
}

}  // namespace

void writeFileAtomically(const std::string& path, std::string_view bytes) {
    replaceFile(path, bytes, true);
}

void replaceFileWithoutFlush(const std::string& path, std::string_view bytes) {
    replaceFile(path, bytes, false);
}

Task<void> writeFileAtomicallyOverTurns(std::string path, std::string bytes) {
    constexpr std::size_t kSlice = 1024 * 1024;
    PendingReplacement file(path, true);
    if (bytes.size() > kSlice) {
        for (std::size_t at = 0; at < bytes.size(); at += kSlice) {
            if (at != 0) {
                co_await nextTurn();
            }
            file.write(std::string_view(bytes).substr(at, kSlice));
            file.startWriteback();
        }
        co_await nextTurn();
    } else {
        file.write(bytes);
    }
    file.replace();
}

}  // namespace pelora
