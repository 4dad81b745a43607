#include "core/storage/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/async/errors.h"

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

void replaceFile(const std::string& path, std::string_view bytes, bool durable) {
    const mode_t mode = modeForNewContent(path, !durable);
    std::string tempPath = path + ".tmp-XXXXXX";
    const int fd = ::mkostemp(tempPath.data(), O_CLOEXEC);
    if (fd < 0) {
        fail("cannot create a temporary file beside", path, errno);
    }
    try {
        writeAll(fd, bytes, tempPath);
        if (::fchmod(fd, mode) != 0) {
            fail("cannot set the permissions of", tempPath, errno);
        }
        if (durable && ::fsync(fd) != 0) {
            fail("cannot flush", tempPath, errno);
        }
    } catch (...) {
        ::close(fd);
        ::unlink(tempPath.c_str());
        throw;
    }
    // Network file systems may report a deferred write error only here.
    if (::close(fd) != 0 && errno != EINTR) {
        const int error = errno;
        ::unlink(tempPath.c_str());
        fail("cannot close", tempPath, error);
    }
    if (::rename(tempPath.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(tempPath.c_str());
        fail("cannot replace", path, error);
    }
    if (durable) {
        syncDirectory(directoryOf(path));
    }
}

}  // namespace

void writeFileAtomically(const std::string& path, std::string_view bytes) {
    replaceFile(path, bytes, true);
}

void replaceFileWithoutFlush(const std::string& path, std::string_view bytes) {
    replaceFile(path, bytes, false);
}

}  // namespace pelora
