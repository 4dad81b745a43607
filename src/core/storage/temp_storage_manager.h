#pragma once

#include <sys/types.h>

#include <string>

#include "core/async/task.h"

namespace pelora {

// The scratch area of conversions: one root under the system temporary directory,
// one sub-directory per streaming session, emptied at start-up and before exit.
//
// The root lives in a directory every local user can write to, so it is only used
// when it is a real directory (not a symbolic link) owned by us, with mode 0700;
// otherwise the per-user name, the root name + "-<uid>", is tried under the same rules.
// Another front-end keeps its own root by giving another root name.
class TempStorageManager {
  public:
    static constexpr const char* kRootName = "pelora_hls_sessions";

    // systemTempDir empty: the platform's temporary directory.
    explicit TempStorageManager(std::string systemTempDir = {});
    TempStorageManager(std::string systemTempDir, uid_t owner, std::string rootName = kRootName);

    // The root, created (with missing parents) when missing. Raises FileError when
    // neither name gives a safe directory.
    Task<std::string> getRootDirectory() const;
    // root/name, emptied: an existing directory of that name is deleted first.
    Task<std::string> createSessionDirectory(std::string name) const;
    // Deletes root/name recursively when it exists. Never fails.
    Task<void> purgeSession(std::string name) const;
    // Empties the root without following symbolic links. Never fails; stops silently
    // at the first failure and leaves the rest for the next purge.
    Task<void> purgeAll() const;

    // The root path, made safe; synchronous form of getRootDirectory().
    std::string ensureRoot() const;

  private:
    std::string systemTempDir_;
    uid_t owner_;
    std::string rootName_;
};

}  // namespace pelora
