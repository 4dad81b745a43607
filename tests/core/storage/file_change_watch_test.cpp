/*
 * Watches a scratch directory for one file name and counts callbacks while files are written or
 * renamed there. Notifications arrive through the main loop, so the counter is checked only after
 * runUntil has run the loop until it moves or a time limit ends the wait. The watch has to exist
 * before the change is made, or there would be nothing to report it.
 */
#include "core/storage/file_change_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/async/main_loop.h"
#include "support/scratch_dir.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;

void write(const std::string& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the file is complete and closed
    // when this returns.
    std::ofstream(path) << text;
}

TEST(FileChangeWatch, ReportsTheNamedFileWrittenInPlaceOrRenamedOverItAndNothingElse) {
    struct Case {
        const char* name;
        std::function<void(const testing::ScratchDir&)> act;
        bool reported;
    };
    const std::vector<Case> cases{
        {"written and closed", [](auto& dir) { write(dir.join("index.m3u8"), "#EXTM3U\n"); }, true},
        {"written aside and renamed",
         [](auto& dir) {
             write(dir.join("index.m3u8.tmp"), "#EXTM3U\n");
             std::rename(dir.join("index.m3u8.tmp").c_str(), dir.join("index.m3u8").c_str());
         },
         true},
        {"another file", [](auto& dir) { write(dir.join("seg_00000.ts"), "ts"); }, false},
        {"a name that only begins the same",
         [](auto& dir) { write(dir.join("index.m3u8.tmp"), "#EXTM3U\n"); }, false},
    };
    for (const auto& c : cases) {
        testing::ScratchDir dir;
        int calls = 0;
        FileChangeWatch watch(dir.path(), "index.m3u8", [&] { ++calls; });
        ASSERT_TRUE(watch.isActive()) << c.name;
        c.act(dir);
        // A case that expects a call stops waiting as soon as one comes, with 5 s as the limit;
        // one that expects silence has to sit out the full 200 ms.
        runUntil([&] { return calls > 0; }, c.reported ? 5s : 200ms);
        // Only whether a call came is compared, so the number of calls for one change is left
        // open.
        EXPECT_EQ(calls > 0, c.reported) << c.name;
    }
}

TEST(FileChangeWatch, StopsCallingOnceDestroyedAndIsInactiveWithoutADirectory) {
    testing::ScratchDir dir;
    int calls = 0;
    {
        FileChangeWatch watch(dir.path(), "index.m3u8", [&] { ++calls; });
        write(dir.join("index.m3u8"), "1");
        ASSERT_TRUE(runUntil([&] { return calls == 1; }, 5s));
    }
    write(dir.join("index.m3u8"), "2");
    // The predicate stays false, so the loop runs for the whole 100 ms and a late notification
    // could still raise calls to 2.
    runUntil([] { return false; }, 100ms);
    EXPECT_EQ(calls, 1);

    FileChangeWatch missing(dir.join("missing"), "index.m3u8", [&] { ++calls; });
    EXPECT_FALSE(missing.isActive());
}

}  // namespace
}  // namespace pelora
