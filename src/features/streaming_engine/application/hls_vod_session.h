#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/completer.h"
#include "core/async/task.h"
#include "core/async/timer.h"
#include "core/network/hls_session_source.h"
#include "core/storage/file_change_watch.h"
#include "features/streaming_engine/data/media_backend.h"
#include "features/streaming_engine/domain/hls_segment_layout.h"

namespace pelora {

struct HlsVodTimings {
    // Longest wait of one segment request; the client then gets a status to retry on.
    std::chrono::milliseconds segmentWait{15000};
    // How often the conversion's end is checked; segments are noticed as they are closed.
    std::chrono::milliseconds pollInterval{200};
    // A request at most this many segments past the one being written waits for the
    // running conversion instead of restarting it there.
    int lookahead = 3;
    // A conversion run writes at most this many segments (ten minutes) past the request
    // that started it; the next run starts when the requests come that close to its end.
    int runLength = 150;
    // Complete segments further than this behind the latest request are deleted.
    int keepBehind = 75;
};

// A complete HLS rendition of a file whose segments are converted on demand. The
// playlist lists every segment from the start. A request for a segment that the running
// conversion reaches soon waits for it; any other restarts the conversion at that
// segment, with the numbering and timestamps it would have had from the start. One
// conversion runs at a time, and a newer restart replaces an older one before it starts.
// Each run writes files of its own ("r<run>_<index>.ts"), so a stopped run's unfinished
// segment never passes for a finished one of another run.
class HlsVodSession : public HlsSessionSource, public std::enable_shared_from_this<HlsVodSession> {
  public:
    HlsVodSession(std::shared_ptr<MediaBackend> backend, std::string inputPath,
                  std::string directory, std::optional<std::string> burnInSubtitlePath,
                  HlsSegmentLayout layout, HlsVodTimings timings = {});
    ~HlsVodSession() override;

    std::string playlist() const override { return layout_.playlist(); }
    Task<HlsSegmentAnswer> segmentFile(std::string name) override;

    // Converts with this plan from the first segment; true once that segment is
    // complete, false when the conversion ended without it or `limit` passed.
    Task<bool> start(StreamingPlan plan, std::chrono::milliseconds limit);
    // Stops the conversion for good; the directory is the caller's to remove.
    Task<void> close();

    const HlsSegmentLayout& layout() const { return layout_; }
    // Conversion runs started so far.
    int runsStarted() const { return runsStarted_; }

  private:
    using Clock = std::chrono::steady_clock;

    struct Run {
        int number = 0;
        int first = 0;
        int end = 0;       // one past its last segment
        int frontier = 0;  // the segment being written
        bool launched = false;
        bool ending = false;  // being stopped: what it closes now is unfinished
    };

    // yieldsToNewer: gives up when a newer request for another segment has taken the
    // conversion elsewhere.
    Task<bool> waitForSegment(int index, Clock::time_point deadline, bool yieldsToNewer);
    bool isCovered(int index) const;
    void requestRunAt(int index);
    Task<void> drive();
    Task<void> endRun();
    void beginRun(int first);
    // Takes note of the segments the running conversion finished, and of its end.
    void refresh();
    void markComplete(int index, const std::string& path);
    void dropFarBehind(int latest);
    int firstIncompleteFrom(int index) const;
    std::string runFile(int run, int index) const;
    void notify();

    std::shared_ptr<MediaBackend> backend_;
    std::string inputPath_;
    std::string directory_;
    std::optional<std::string> burnIn_;
    HlsSegmentLayout layout_;
    HlsVodTimings timings_;
    StreamingPlan plan_{};

    std::vector<std::string> completed_;  // the file of each complete segment, else ""
    std::optional<Run> run_;
    std::optional<int> wanted_;    // where the next run is to start
    std::optional<int> failedAt_;  // a run that began here ended without its first segment
    std::optional<int> latestRequest_;
    int runsStarted_ = 0;
    bool driving_ = false;
    bool closed_ = false;
    Completer<void> changed_;
    Completer<void> idle_;  // completed while no run is being started
    std::unique_ptr<FileChangeWatch> watch_;
    Timer poll_;
};

}  // namespace pelora
