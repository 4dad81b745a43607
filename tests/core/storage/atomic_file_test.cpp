#include "core/storage/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/async/errors.h"
#include "core/async/main_loop.h"
#include "core/storage/file_tree.h"
#include "support/scratch_dir.h"

namespace pelora {
namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> entries(const std::string& dir) {
    auto names = runUntilComplete(listDirectory(dir));
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AtomicFileTest, CreatesAndReplacesWithoutLeavingTemporaryFiles) {
    testing::ScratchDir dir;
    const std::string path = dir.join("data.json");

    writeFileAtomically(path, "first");
    EXPECT_EQ(readAll(path), "first");

    std::string binary("a\0b\n", 4);
    writeFileAtomically(path, binary);
    EXPECT_EQ(readAll(path), binary);

    writeFileAtomically(path, "");
    EXPECT_EQ(readAll(path), "");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"data.json"});
}

TEST(AtomicFileTest, KeepsThePermissionsOfTheReplacedFile) {
    testing::ScratchDir dir;
    const std::string path = dir.join("prefs.txt");
    dir.writeFile("prefs.txt", "old");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);

    writeFileAtomically(path, "new");

    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(AtomicFileTest, FailureRaisesFileErrorAndLeavesNothingBehind) {
    testing::ScratchDir dir;
    EXPECT_THROW(writeFileAtomically(dir.join("missing/data.json"), "x"), FileError);

    // A directory in the way: the rename fails after the temporary file was written.
    const std::string blocked = dir.join("blocked");
    ASSERT_EQ(mkdir(blocked.c_str(), 0700), 0);
    dir.writeFile("blocked/inside", "kept");
    EXPECT_THROW(writeFileAtomically(blocked, "x"), FileError);
    EXPECT_EQ(readAll(blocked + "/inside"), "kept");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"blocked"});
}

}  // namespace
}  // namespace pelora
