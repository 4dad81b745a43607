/*
 * Runs one set of replacement tests against three writers through a parameterised fixture, then
 * checks the mode of a new file for the unflushed writer alone. The writers are wrapped in
 * functions of one signature, so a test body does not know which one it drives. Results are read
 * back from disk, and listing the directory shows whether a temporary file was left.
 */
#include "core/storage/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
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
    // Inserting an empty buffer sets the stream's failbit, yet str() still returns an empty
    // string, so an empty file reads as "".
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> entries(const std::string& dir) {
    auto names = runUntilComplete(listDirectory(dir));
    // Sorted so that a comparison with a literal list does not depend on the order in which the
    // names arrive.
    std::sort(names.begin(), names.end());
    return names;
}

// The ways of replacing a file whole: flushed, unflushed, and flushed over several turns.
struct Writer {
    const char* name;
    std::function<void(const std::string&, std::string)> write;
};

const Writer kWriters[] = {
    {"Flushed",
     [](const std::string& path, std::string bytes) { writeFileAtomically(path, bytes); }},
    {"Unflushed",
     [](const std::string& path, std::string bytes) { replaceFileWithoutFlush(path, bytes); }},
    {"OverTurns",
     [](const std::string& path, std::string bytes) {
         // Runs the main loop until the task ends, so this writer behaves like the synchronous
         // ones and its FileError reaches EXPECT_THROW.
         runUntilComplete(writeFileAtomicallyOverTurns(path, std::move(bytes)));
     }},
};

// GoogleTest finds this through argument-dependent lookup and shows the name in its messages
// instead of the struct's raw bytes.
void PrintTo(const Writer& writer, std::ostream* out) {
    *out << writer.name;
}

class AtomicFileTest : public ::testing::TestWithParam<Writer> {};

TEST_P(AtomicFileTest, CreatesAndReplacesWithoutLeavingTemporaryFiles) {
    testing::ScratchDir dir;
    const std::string path = dir.join("data.json");
    const auto& write = GetParam().write;

    write(path, "first");
    EXPECT_EQ(readAll(path), "first");

    // The explicit length of 4 keeps the NUL and what follows it; built from the literal alone,
    // the string would end after "a".
    std::string binary("a\0b\n", 4);
    write(path, binary);
    EXPECT_EQ(readAll(path), binary);

    // That is 3,145,733 bytes, an odd length, so a writer that works in blocks of even size has to
    // handle a short last one.
    const std::string large(3 * 1024 * 1024 + 5, 'y');
    write(path, large);
    EXPECT_EQ(readAll(path), large);

    // Going from large to empty would reveal old content left behind the new end.
    write(path, "");
    EXPECT_EQ(readAll(path), "");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"data.json"});
}

TEST_P(AtomicFileTest, KeepsThePermissionsOfTheReplacedFile) {
    testing::ScratchDir dir;
    const std::string path = dir.join("prefs.txt");
    dir.writeFile("prefs.txt", "old");
    // 0640 differs from the 0600 expected of a new private file, so a kept mode cannot be confused
    // with a fresh one.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);

    GetParam().write(path, "new");

    EXPECT_EQ(readAll(path), "new");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file-type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_P(AtomicFileTest, FailureRaisesFileErrorAndLeavesNothingBehind) {
    testing::ScratchDir dir;
    const auto& write = GetParam().write;
    EXPECT_THROW(write(dir.join("missing/data.json"), "x"), FileError);

    // A directory in the way: the rename fails after the temporary file was written.
    const std::string blocked = dir.join("blocked");
    ASSERT_EQ(mkdir(blocked.c_str(), 0700), 0);
    dir.writeFile("blocked/inside", "kept");
    EXPECT_THROW(write(blocked, "x"), FileError);
    EXPECT_EQ(readAll(blocked + "/inside"), "kept");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"blocked"});
}

INSTANTIATE_TEST_SUITE_P(Writers, AtomicFileTest, ::testing::ValuesIn(kWriters),
                         [](const auto& info) { return std::string(info.param.name); });

// Cache entries hold file paths: a new one is its owner's only, whatever the umask.
TEST(UnflushedFileTest, NewFileIsPrivate) {
    testing::ScratchDir dir;
    const std::string path = dir.join("entry.json");
    // Under this mask a file created with 0666 would end up as 0644, so 0600 below must come from
    // the writer. The mask belongs to the whole process, hence the restore right after the call.
    const mode_t previous = umask(022);
    replaceFileWithoutFlush(path, "{}");
    umask(previous);

    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace pelora
