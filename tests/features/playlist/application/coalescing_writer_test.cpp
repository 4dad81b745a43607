#include "features/playlist/application/coalescing_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/async/main_loop.h"

namespace pelora {
namespace {

// Each write records when it begins and ends; the first one waits for the test.
struct RecordedWrites {
    std::vector<std::string> events;
    Completer<void> firstMayEnd;
    int started = 0;

    Task<void> write() {
        const int number = ++started;
        events.push_back("begin " + std::to_string(number));
        if (number == 1) {
            co_await firstMayEnd.wait();
        }
        events.push_back("end " + std::to_string(number));
    }
};

TEST(CoalescingWriterTest, TheLastWriteAtCloseComesAfterTheWriteUnderWay) {
    RecordedWrites writes;
    auto writer = std::make_shared<CoalescingWriter>(std::chrono::milliseconds(50),
                                                     [&] { return writes.write(); });
    writer->save().detach();
    ASSERT_TRUE(runUntil([&] { return writes.started == 1; }));

    // A change made while the first write runs, then the end.
    writer->saveSoon();
    writer->close();
    drainPendingEvents();
    EXPECT_EQ(writes.started, 1) << "the last write waits for the one under way";

    writes.firstMayEnd.complete();
    drainPendingEvents();
    EXPECT_EQ(writes.events, (std::vector<std::string>{"begin 1", "end 1", "begin 2", "end 2"}));
}

}  // namespace
}  // namespace pelora
