/*
 * Drives a manager that keeps session directories under one root in a temporary directory, using
 * real directories, links and modes. The root normally has the shared name; if that name is a link
 * or belongs to another user, a second name ending in the effective user id is used, and FileError
 * is raised when neither will do. Creating a session and purging everything depend on that choice,
 * so tests arrange the names on disk before the first call. Creation reports failures, while
 * purges do not throw.
 */
#include "core/storage/temp_storage_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/async/errors.h"
#include "core/async/main_loop.h"
#include "support/log_capture.h"
#include "support/scratch_dir.h"

namespace pelora {
namespace {

namespace fs = std::filesystem;

mode_t modeOf(const std::string& path) {
    struct stat st {};
    // lstat describes the entry itself, so a symbolic link would not be reported with its target's
    // mode.
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Each test gets its own scratch directory and manager. storage is built from tmp's path, so tmp
// has to be declared before it.
class TempStorageManagerTest : public ::testing::Test {
  protected:
    testing::ScratchDir tmp;
    TempStorageManager storage{tmp.path()};
    std::string sharedRoot() const { return tmp.join("pelora_hls_sessions"); }
    // For user 1000 this is pelora_hls_sessions-1000, so two users do not compete for the same
    // fallback name.
    std::string personalRoot() const {
        return tmp.join("pelora_hls_sessions-" + std::to_string(geteuid()));
    }
};

TEST_F(TempStorageManagerTest, CreatesAPrivateRootAndReusesIt) {
    const std::string root = runUntilComplete(storage.getRootDirectory());
    EXPECT_EQ(root, sharedRoot());
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_EQ(modeOf(root), 0700u);
    // The second call must accept the directory made by the first instead of turning to the
    // fallback name.
    EXPECT_EQ(runUntilComplete(storage.getRootDirectory()), root);
}

TEST_F(TempStorageManagerTest, TightensTheModeOfOurOwnOlderRoot) {
    fs::create_directory(sharedRoot());
    // Set explicitly because the mode create_directory gives depends on the umask.
    chmod(sharedRoot().c_str(), 0755);
    EXPECT_EQ(runUntilComplete(storage.getRootDirectory()), sharedRoot());
    EXPECT_EQ(modeOf(sharedRoot()), 0700u);
}

TEST_F(TempStorageManagerTest, ASymbolicLinkRootIsNeverUsedNorPurged) {
    // Someone else planted the shared name as a link to a directory of ours.
    testing::ScratchDir victim;
    // A purge that followed the link would delete this file, which makes it the witness for the
    // check below.
    victim.writeFile("precious.txt");
    fs::create_directory_symlink(victim.path(), sharedRoot());

    const std::string root = runUntilComplete(storage.getRootDirectory());
    EXPECT_EQ(root, personalRoot());
    EXPECT_EQ(modeOf(root), 0700u);
    runUntilComplete(storage.purgeAll());
    EXPECT_TRUE(fs::exists(victim.join("precious.txt")));
    EXPECT_TRUE(fs::is_symlink(sharedRoot()));
}

TEST_F(TempStorageManagerTest, ARootOwnedByAnotherUserIsNeverUsed) {
    fs::create_directory(sharedRoot());
    // An ordinary user may not give a directory away, so the test is skipped there. The ids only
    // have to differ from the test's own.
    if (chown(sharedRoot().c_str(), 65534, 65534) != 0) {
        GTEST_SKIP() << "changing a directory's owner needs root";
    }
    tmp.writeFile("pelora_hls_sessions/theirs.txt");
    EXPECT_EQ(runUntilComplete(storage.getRootDirectory()), personalRoot());
    runUntilComplete(storage.purgeAll());
    EXPECT_TRUE(fs::exists(tmp.join("pelora_hls_sessions/theirs.txt")));
}

TEST_F(TempStorageManagerTest, NoSafeRootIsAFileErrorButPurgesStillNeverFail) {
    // Both candidate names are taken by links, which leaves the manager no root to choose.
    fs::create_directory_symlink("/", sharedRoot());
    fs::create_directory_symlink("/", personalRoot());
    testing::LogCapture logs;
    EXPECT_THROW(runUntilComplete(storage.getRootDirectory()), FileError);
    EXPECT_THROW(runUntilComplete(storage.createSessionDirectory("abcd1234")), FileError);
    EXPECT_NO_THROW(runUntilComplete(storage.purgeAll()));
    EXPECT_NO_THROW(runUntilComplete(storage.purgeSession("abcd1234")));
    // The failed purge is reported in the log, with the session's name, instead of being thrown.
    EXPECT_TRUE(logs.contains("Erreur lors de la purge de session abcd1234"));
}

TEST_F(TempStorageManagerTest, AnotherRootNameKeepsItsOwnRootUnderTheSameRules) {
    // A session under the default root, which the other manager's purge has to leave alone.
    fs::create_directories(sharedRoot() + "/abcd1234");
    const TempStorageManager other(tmp.path(), geteuid(), "pelora_cli_sessions");
    // Blocking the custom name shows that the fallback is derived from it as well: the user id is
    // appended to pelora_cli_sessions.
    fs::create_directory_symlink("/", tmp.join("pelora_cli_sessions"));
    const std::string root = runUntilComplete(other.getRootDirectory());
    EXPECT_EQ(root, tmp.join("pelora_cli_sessions-" + std::to_string(geteuid())));
    EXPECT_EQ(modeOf(root), 0700u);
    runUntilComplete(other.purgeAll());
    EXPECT_TRUE(fs::is_directory(sharedRoot() + "/abcd1234"));

    // Joined to the temporary directory, these would mean that directory itself, its parent and a
    // nested path. Construction accepts them; the refusal comes when the root is asked for.
    for (const std::string name : {"", "..", "a/b"}) {
        const TempStorageManager invalid(tmp.path(), geteuid(), name);
        EXPECT_THROW(runUntilComplete(invalid.getRootDirectory()), FileError) << name;
    }
}

TEST_F(TempStorageManagerTest, PurgeAllOnAMissingRootCreatesAnEmptyRoot) {
    runUntilComplete(storage.purgeAll());
    EXPECT_TRUE(fs::is_directory(sharedRoot()));
    EXPECT_TRUE(fs::is_empty(sharedRoot()));
}

TEST_F(TempStorageManagerTest, PurgeAllEmptiesTheRootAndRemovesLinksNotTheirTargets) {
    const std::string root = runUntilComplete(storage.getRootDirectory());
    testing::ScratchDir outside;
    outside.writeFile("keep.txt");
    fs::create_directories(root + "/a1b2c3d4/nested/deeper");
    tmp.writeFile("pelora_hls_sessions/a1b2c3d4/index.m3u8", "#EXTM3U");
    tmp.writeFile("pelora_hls_sessions/a1b2c3d4/nested/deeper/seg_00000.ts");
    tmp.writeFile("pelora_hls_sessions/sub_0badf00d.vtt", "WEBVTT");
    // A recursive delete that went through this link would remove keep.txt outside the root.
    fs::create_directory_symlink(outside.path(), root + "/link-to-dir");
    fs::create_symlink(outside.join("keep.txt"), root + "/link-to-file");
    // A check that follows links sees nothing here, so the purge has to act on the link itself or
    // the root would not end up empty.
    fs::create_symlink(root + "/missing", root + "/dangling");

    runUntilComplete(storage.purgeAll());
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_TRUE(fs::is_empty(root));
    EXPECT_TRUE(fs::exists(outside.join("keep.txt")));
}

TEST_F(TempStorageManagerTest, CreatingAnExistingSessionReplacesItWithAnEmptyOne) {
    const std::string first = runUntilComplete(storage.createSessionDirectory("0a1b2c3d"));
    EXPECT_EQ(first, sharedRoot() + "/0a1b2c3d");
    // A file and a subdirectory from the earlier session show that the second call clears the
    // directory rather than merely accepting it.
    tmp.writeFile("pelora_hls_sessions/0a1b2c3d/seg_00000.ts");
    fs::create_directories(first + "/old");
    const std::string second = runUntilComplete(storage.createSessionDirectory("0a1b2c3d"));
    EXPECT_EQ(second, first);
    EXPECT_TRUE(fs::is_directory(second));
    EXPECT_TRUE(fs::is_empty(second));
}

TEST_F(TempStorageManagerTest, SessionNamesCannotLeaveTheRoot) {
    // The first two would resolve to the root itself and the next two to places above or beside
    // it; a/b would nest one level too deep.
    for (const char* name : {"", ".", "..", "../escape", "a/b"}) {
        EXPECT_THROW(runUntilComplete(storage.createSessionDirectory(name)), FileError) << name;
    }
    // From the root, ../escape would have landed here.
    EXPECT_FALSE(fs::exists(tmp.join("escape")));
}

TEST_F(TempStorageManagerTest, PurgeSessionDeletesOneSessionAndIgnoresUnknownNames) {
    testing::LogCapture logs;
    runUntilComplete(storage.createSessionDirectory("11111111"));
    runUntilComplete(storage.createSessionDirectory("22222222"));
    // Gives the session some content, so removing it takes more than deleting an empty directory.
    tmp.writeFile("pelora_hls_sessions/11111111/seg_00000.ts");

    runUntilComplete(storage.purgeSession("11111111"));
    // No such session exists: the call must neither throw nor log a purge that did not happen.
    runUntilComplete(storage.purgeSession("33333333"));
    EXPECT_FALSE(fs::exists(sharedRoot() + "/11111111"));
    EXPECT_TRUE(fs::exists(sharedRoot() + "/22222222"));
    EXPECT_TRUE(logs.contains("TempStorageManager: Session temporaire purgée : 11111111"));
    EXPECT_FALSE(logs.contains("33333333"));
}

}  // namespace
}  // namespace pelora
