/*
 * Checks how raw command-line values and forwarded file names become a list of distinct paths, and
 * when that list is handed over. A table of cases covers the static normalising function; the
 * other tests build a service on a scripted channel and collect what its callback receives in
 * batches_, one entry per call. start() joins the launch values with the channel's answer, and
 * later calls come in through the handler set on the channel until dispose().
 */
#include "app/shell/external_file_open_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/errors.h"
#include "core/async/main_loop.h"

namespace pelora {
namespace {

using Paths = std::vector<std::string>;

TEST(NormalizeIncomingFilePaths, CleansRawValuesIntoDistinctPathsInOrder) {
    struct Case {
        const char* name;
        Paths values;
        Paths expected;
    };
    // In the first case six values become three: the blank and the option go, quotes are stripped,
    // %20 becomes a space, and the last path repeats the second. Quotes come off before the option
    // check, so '--help' in quotes is dropped too.
    const std::vector<Case> cases = {
        {"quotes, options, escapes and a repeat",
         {"   ", "--new-window", "\"/home/a/b c.mkv\"", "'/home/a/d.mp4'",
          "file:///home/a/e%20f.mkv", "/home/a/d.mp4"},
         {"/home/a/b c.mkv", "/home/a/d.mp4", "/home/a/e f.mkv"}},
        {"only two quotes", {"\"\"", "''", "\" \""}, {}},
        {"an opening quote without its closing one stays", {"\"/a/b.mkv"}, {"\"/a/b.mkv"}},
        {"mixed quotes stay", {"\"/a/b.mkv'"}, {"\"/a/b.mkv'"}},
        {"a quoted option is still an option", {"'--help'", "\" -v \""}, {}},
        {"surrounding white space", {"\t /a/b.mkv \n"}, {"/a/b.mkv"}},
        {"the scheme in any case", {"FILE:///a/b%C3%A9.mkv"}, {"/a/bé.mkv"}},
        {"a file URI with a host has no local path", {"file://server/a.mkv"}, {}},
        {"nor one with a query or a fragment", {"file:///a.mkv?x=1", "file:///a.mkv#t=3"}, {}},
        {"nor an empty one", {"file://"}, {}},
        {"nor one that does not parse", {"file:///a%zz.mkv"}, {}},
        {"relative paths and other schemes are not checked here",
         {"movie.mkv", "http://host/a.mkv"},
         {"movie.mkv", "http://host/a.mkv"}},
        {"the same path written two ways is one", {"file:///a/b.mkv", "/a/b.mkv"}, {"/a/b.mkv"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExternalFileOpenService::normalizeIncomingFilePaths(c.values), c.expected)
            << c.name;
    }
}

class ScriptedChannel : public OpenFilesChannel {
  public:
    void setHandler(Handler handler) override { handler_ = std::move(handler); }
    Task<std::optional<std::vector<std::string>>> getInitialFiles() override {
        if (fails) {
            // The co_return below makes this a coroutine, so the exception is passed to the task's
            // promise and not thrown straight from the call.
            throw StateError("no handler on the native side");
        }
        co_return answer;
    }
    // Runs the handler to its end, so batches_ can be read right after. It needs a handler to be
    // set.
    void call(OpenFilesCall c) { runUntilComplete(handler_(std::move(c))); }

    Handler handler_;
    std::optional<std::vector<std::string>> answer;
    bool fails = false;
};

class ExternalFileOpenServiceTest : public ::testing::Test {
  protected:
    std::shared_ptr<ExternalFileOpenService> service(Paths initial) {
        return std::make_shared<ExternalFileOpenService>(
            std::move(initial),
            [this](Paths paths) -> Task<void> {
                batches_.push_back(std::move(paths));
                co_return;
            },
            channel_);
    }

    ScriptedChannel channel_;
    std::vector<Paths> batches_;
};

TEST_F(ExternalFileOpenServiceTest, HandsOverTheLaunchFilesFollowedByTheRunnersOnce) {
    channel_.answer = Paths{"/c.mkv", "/a.mkv"};
    auto files = service({"-v", "/a.mkv", "'/b.mkv'"});
    runUntilComplete(files->start());
    runUntilComplete(files->start());
    // -v is an option and the channel's /a.mkv repeats a launch file, so three paths remain, in
    // one batch for two starts.
    EXPECT_EQ(batches_, (std::vector<Paths>{{"/a.mkv", "/b.mkv", "/c.mkv"}}));
}

TEST_F(ExternalFileOpenServiceTest, AFailedOrEmptyAnswerCountsAsNoFiles) {
    for (const bool fails : {true, false}) {
        batches_.clear();
        channel_.fails = fails;
        channel_.answer.reset();
        auto files = service({"/a.mkv"});
        runUntilComplete(files->start());
        EXPECT_EQ(batches_, (std::vector<Paths>{{"/a.mkv"}}));
    }
    batches_.clear();
    // The temporary service lives to the end of this full expression, and so through the whole
    // run.
    runUntilComplete(service({"--new-window"})->start());
    EXPECT_TRUE(batches_.empty()) << "nothing left: the callback is not called";
}

TEST_F(ExternalFileOpenServiceTest, TakesForwardedFilesUntilDisposed) {
    auto files = service({});
    runUntilComplete(files->start());
    channel_.call({"onFilesOpened", std::vector<std::optional<std::string>>{"/x.mkv", std::nullopt,
                                                                            " /x.mkv ", "/y.mkv"}});
    channel_.call({"onFilesOpened", std::nullopt});
    channel_.call({"somethingElse", std::vector<std::optional<std::string>>{"/z.mkv"}});
    channel_.call({"onFilesOpened", std::vector<std::optional<std::string>>{"-x"}});
    // Four calls give one batch: the null entry and the padded repeat are dropped from the first,
    // and the others hold no usable path or have an unknown method name.
    EXPECT_EQ(batches_, (std::vector<Paths>{{"/x.mkv", "/y.mkv"}}));

    files->dispose();
    EXPECT_FALSE(channel_.handler_) << "the channel's handler is removed";
}

}  // namespace
}  // namespace pelora
