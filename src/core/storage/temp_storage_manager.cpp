/*
 * Manages a private scratch root and the session directories in it. The operations obtain the root
 * from ensureRoot, which checks or recreates it on each call instead of remembering an earlier
 * answer, trying the shared name before the one with the user id. createSessionDirectory lets
 * failures out as exceptions, while the two purges catch and log them, so their callers see a
 * normal completion.
 */
#include "core/storage/temp_storage_manager.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "core/async/errors.h"
#include "core/storage/file_tree.h"
#include "core/utils/app_logger.h"

namespace pelora {
namespace {

constexpr AppLogger kLogger("TempStorageManager");

std::string joinPath(const std::string& dir, const std::string& name) {
    return dir.ends_with('/') ? dir + name : dir + "/" + name;
}

// True when path is (now) a real directory owned by `owner` with mode 0700. Creates it
// when missing; tightens the mode of our own directory if an older run left it wider.
bool makeSafeDirectory(const std::string& path, uid_t owner) {
    // An existing entry is no failure: it may be the root of an earlier run, and the checks below
    // decide whether it is usable. Creating first and asking afterwards leaves no gap between a
    // test and the creation.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        kLogger.warning("Création impossible de " + path + " : " + std::strerror(errno));
        return false;
    }
    // O_NOFOLLOW refuses a symbolic link; fstat then checks what was really opened.
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        kLogger.warning("Répertoire temporaire refusé (pas un vrai répertoire) : " + path);
        return false;
    }
    struct stat st {};
    bool safe = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == owner;
    // The mask includes the set-id and sticky bits, so a directory with mode 02700 is also brought
    // back to 0700.
    if (safe && (st.st_mode & 07777) != 0700) {
        // Working on the open descriptor changes the very directory that was checked, even if the
        // path has since come to name another.
        safe = fchmod(fd, 0700) == 0;
    }
    close(fd);
    if (!safe) {
        kLogger.warning("Répertoire temporaire refusé (propriétaire ou droits) : " + path);
    }
    return safe;
}

// A name joined to the root must stay a single component below it. With ".." or "a/b", the
// recursive deletions of createSessionDirectory and purgeSession would reach outside the root or
// into another session.
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

TempStorageManager::TempStorageManager(std::string systemTempDir)
    : TempStorageManager(std::move(systemTempDir), geteuid()) {}

TempStorageManager::TempStorageManager(std::string systemTempDir, uid_t owner, std::string rootName)
    : systemTempDir_(systemTempDir.empty() ? std::string(g_get_tmp_dir())
                                           : std::move(systemTempDir)),
      owner_(owner),
      rootName_(std::move(rootName)) {}

std::string TempStorageManager::ensureRoot() const {
    // The mode applies only to directories created by this call; existing ones keep theirs.
    if (g_mkdir_with_parents(systemTempDir_.c_str(), 0700) != 0) {
        throw FileError("Répertoire temporaire système indisponible : " + systemTempDir_);
    }
    if (!isPlainName(rootName_)) {
        throw FileError("Nom de racine temporaire invalide : " + rootName_);
    }
    const std::string shared = joinPath(systemTempDir_, rootName_);
    if (makeSafeDirectory(shared, owner_)) {
        return shared;
    }
    // With owner 1000 and the default root name this is "pelora_hls_sessions-1000", which serves
    // when, for instance, another user already owns the shared name.
    const std::string personal = shared + "-" + std::to_string(owner_);
    if (makeSafeDirectory(personal, owner_)) {
        return personal;
    }
    throw FileError("Aucun répertoire temporaire sûr dans " + systemTempDir_);
}

Task<std::string> TempStorageManager::getRootDirectory() const {
    co_return ensureRoot();
}

Task<std::string> TempStorageManager::createSessionDirectory(std::string name) const {
    if (!isPlainName(name)) {
        throw FileError("Nom de session invalide : " + name);
    }
    const std::string path = joinPath(ensureRoot(), name);
    // pathExists also sees a dangling link or a plain file, so a leftover of either kind is
    // removed before the directory is made.
    if (pathExists(path)) {
        co_await deleteTree(path);
    }
    if (g_mkdir_with_parents(path.c_str(), 0700) != 0) {
        throw FileError("Création impossible de " + path + " : " + std::strerror(errno));
    }
    co_return path;
}

Task<void> TempStorageManager::purgeSession(std::string name) const {
    try {
        if (!isPlainName(name)) {
            throw FileError("Nom de session invalide : " + name);
        }
        const std::string path = joinPath(ensureRoot(), name);
        // A session that is already gone ends here without a log entry, so purging the same name
        // twice is harmless.
        if (!pathExists(path)) {
            co_return;
        }
        co_await deleteTree(path);
        kLogger.info("Session temporaire purgée : " + name);
    } catch (...) {
        kLogger.error("Erreur lors de la purge de session " + name, std::current_exception());
    }
}

Task<void> TempStorageManager::purgeAll() const {
    try {
        const std::string root = ensureRoot();
        // Only the entries are deleted; the root itself stays in place for the next session.
        for (const std::string& entry : co_await listDirectory(root)) {
            co_await deleteTree(joinPath(root, entry));
        }
    } catch (...) {
        kLogger.error("Purge du stockage temporaire interrompue", std::current_exception());
    }
}

}  // namespace pelora
