/*
 * Converts a media file into HLS segments on demand, in runs that each cover a stretch of
 * consecutive segments. A request waits in waitForSegment(), which asks for a new run when neither
 * the current nor the pending one would reach its segment soon. A single drive() loop replaces
 * runs, while refresh() works out from the files on disk and the state of the process which
 * segments are complete. Waiters hold no state of their own about progress: notify() wakes them
 * and they check again. start() has to come first, since it stores the plan and sets up the file
 * watch and the poll that keep refresh() going; close() ends it all.
 */
#include "features/streaming_engine/application/hls_vod_session.h"

#include <fmt/format.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <utility>

#include "core/storage/file_tree.h"
#include "core/utils/app_logger.h"

namespace pelora {
namespace {

constexpr AppLogger kLogger("HlsVodSession");

// A copied video stream is sought to just past the segment's keyframe, so that rounding
// never lands on the keyframe before it.
constexpr std::chrono::microseconds kKeyframeSeekMargin{1000};

}  // namespace

// completed_ has one entry per segment: the path of its finished file, or an empty string while
// there is none.
HlsVodSession::HlsVodSession(std::shared_ptr<MediaBackend> backend, std::string inputPath,
                             std::string directory, std::optional<std::string> burnInSubtitlePath,
                             HlsSegmentLayout layout, HlsVodTimings timings)
    : backend_(std::move(backend)),
      inputPath_(std::move(inputPath)),
      directory_(std::move(directory)),
      burnIn_(std::move(burnInSubtitlePath)),
      layout_(std::move(layout)),
      timings_(timings),
      completed_(static_cast<size_t>(layout_.count())) {
    // With no run yet the session counts as idle, so close() does not wait for a loop that never
    // ran.
    idle_.complete();
}

HlsVodSession::~HlsVodSession() = default;

// The member is replaced before the old completer fires, so a waiter that resumes and waits again
// does so on a fresh one.
void HlsVodSession::notify() {
    std::exchange(changed_, Completer<void>()).complete();
}

// Must give the same names as the file pattern set in drive(): run 2, segment 7 is r2_00007.ts.
// The run number keeps a new run from writing over files of an earlier one.
std::string HlsVodSession::runFile(int run, int index) const {
    return fmt::format("{}/r{}_{:05}.ts", directory_, run, index);
}

Task<bool> HlsVodSession::start(StreamingPlan plan, std::chrono::milliseconds limit) {
    auto self = shared_from_this();
    plan_ = std::move(plan);
    failedAt_.reset();
    if (!watch_) {
        std::weak_ptr<HlsVodSession> weak = self;
        // The callbacks hold a weak pointer, as the session owns the watch and the timer and would
        // otherwise keep itself alive.
        watch_ = std::make_unique<FileChangeWatch>(directory_, "", [weak] {
            if (auto session = weak.lock()) {
                session->refresh();
                session->notify();
            }
        });
        // The end of a run is not a file event.
        poll_ = Timer::periodic(timings_.pollInterval, [weak] {
            if (auto session = weak.lock()) {
                session->refresh();
                session->notify();
            }
        });
    }
    // A retry with another plan begins again from nothing.
    if (run_) {
        requestRunAt(0);
    }
    co_return co_await waitForSegment(0, Clock::now() + limit, false);
}

Task<HlsSegmentAnswer> HlsVodSession::segmentFile(std::string name) {
    auto self = shared_from_this();
    const auto index = layout_.indexOfFileName(name);
    if (!index) {
        co_return HlsSegmentAnswer{.kind = HlsSegmentAnswer::Kind::notFound};
    }
    // Set before waiting, so that older requests still waiting elsewhere see they were overtaken
    // and do not pull the conversion back.
    latestRequest_ = *index;
    dropFarBehind(*index);
    if (co_await waitForSegment(*index, Clock::now() + timings_.segmentWait, true)) {
        co_return HlsSegmentAnswer{.kind = HlsSegmentAnswer::Kind::ready,
                                   .path = completed_[static_cast<size_t>(*index)]};
    }
    co_return HlsSegmentAnswer{.kind = HlsSegmentAnswer::Kind::unavailable};
}

Task<bool> HlsVodSession::waitForSegment(int index, Clock::time_point deadline,
                                         bool yieldsToNewer) {
    auto self = shared_from_this();
    bool expired = false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A deadline already past gives a delay of zero. The segment is still checked once before
    // expiry counts, so a finished one is returned even then.
    Timer deadlineTimer = Timer::oneShot(std::max(left, std::chrono::milliseconds(0)), [&] {
        expired = true;
        notify();
    });
    while (true) {
        refresh();
        if (!completed_[static_cast<size_t>(index)].empty()) {
            co_return true;
        }
        if (closed_ || expired) {
            co_return false;
        }
        if (failedAt_ == index) {
            // The conversion cannot make it; a later request tries once more.
            failedAt_.reset();
            co_return false;
        }
        if (!isCovered(index)) {
            if (yieldsToNewer && latestRequest_ != index) {
                // A newer request elsewhere (a seek) owns the conversion now.
                co_return false;
            }
            requestRunAt(index);
        }
        // Waits on a copy because notify() swaps the member for a new completer.
        const Completer<void> changed = changed_;
        co_await changed.wait();
    }
}

// Whether the segment will come without a new run. A pending wish decides alone, as it is about to
// replace the current run. Otherwise the segment must lie in the run and near its frontier: with a
// lookahead of 3 and the frontier at 10, segment 13 is waited for and 14 needs a new run.
bool HlsVodSession::isCovered(int index) const {
    if (wanted_) {
        return *wanted_ <= index && index <= *wanted_ + timings_.lookahead;
    }
    return run_ && !run_->ending && run_->first <= index && index < run_->end &&
           index <= run_->frontier + timings_.lookahead;
}

// There is one slot for wishes, so a newer one overwrites the older. A loop already running picks
// it up.
void HlsVodSession::requestRunAt(int index) {
    wanted_ = index;
    if (!driving_) {
        drive().detach();
    }
}

Task<void> HlsVodSession::drive() {
    auto self = shared_from_this();
    driving_ = true;
    idle_ = Completer<void>();
    while (wanted_ && !closed_) {
        const int first = *std::exchange(wanted_, std::nullopt);
        co_await endRun();
        // Ending the old run suspends, so meanwhile the session may have closed, a newer wish may
        // have arrived or the segment may have been completed.
        if (closed_ || wanted_ || !completed_[static_cast<size_t>(first)].empty()) {
            continue;
        }
        beginRun(first);
        const Run run = *run_;
        StreamingPlan plan = plan_;
        // A copied segment starting at 18 s is sought at 18.001 s; an encoded one at exactly 18 s.
        plan.startPosition = first == 0
                                 ? std::nullopt
                                 : std::optional(layout_.start(first) +
                                                 (plan.copyVideo ? kKeyframeSeekMargin
                                                                 : std::chrono::microseconds(0)));
        HlsSegmentRun segments{
            .firstSegment = first,
            .endTime =
                run.end < layout_.count() ? std::optional(layout_.start(run.end)) : std::nullopt,
            .filePattern = directory_ + "/r" + std::to_string(run.number) + "_%05d.ts"};
        // Cuts fall inside the run: for segments 4 to 6 they are the starts of 5 and 6, and the
        // start of 7 is the end time.
        for (int i = first + 1; i < run.end; ++i) {
            segments.cutTimes.push_back(layout_.start(i));
        }
        kLogger.info(fmt::format(
            "Conversion HLS depuis le segment {} ({} s)", first,
            std::chrono::duration_cast<std::chrono::seconds>(layout_.start(first)).count()));
        try {
            co_await backend_->startHlsSegments(inputPath_, plan, burnIn_, segments);
            // Until launched is set, refresh() ignores the run; a process not yet running would
            // otherwise look like one that has ended.
            if (run_ && run_->number == run.number) {
                run_->launched = true;
            }
        } catch (...) {
            kLogger.error("Lancement de la conversion HLS impossible", std::current_exception());
            run_.reset();
            failedAt_ = first;
        }
        // close() may have come during the launch, so the process just started is stopped here.
        if (closed_) {
            co_await backend_->stopCurrentProcess();
        }
    }
    driving_ = false;
    idle_.complete();
    notify();
}

// Ends the run before the next segment that is already complete, so nothing is converted twice.
// From segment 10 with a run length of 20 and segment 15 complete, the end is 15, exclusive.
void HlsVodSession::beginRun(int first) {
    const int nextComplete = [&] {
        for (int i = first + 1; i < layout_.count(); ++i) {
            if (!completed_[static_cast<size_t>(i)].empty()) {
                return i;
            }
        }
        return layout_.count();
    }();
    ++runsStarted_;
    run_ = Run{.number = runsStarted_,
               .first = first,
               .end = std::min({nextComplete, first + timings_.runLength, layout_.count()}),
               .frontier = first};
}

Task<void> HlsVodSession::endRun() {
    auto self = shared_from_this();
    if (!run_) {
        co_return;
    }
    refresh();
    if (!run_) {
        co_return;
    }
    // Keeps refresh() from taking the deliberate stop for a failed conversion.
    run_->ending = true;
    const Run run = *run_;
    co_await backend_->stopCurrentProcess();
    // What the stopped run was writing is unfinished.
    for (int i = run.frontier; i < run.end; ++i) {
        if (completed_[static_cast<size_t>(i)] != runFile(run.number, i)) {
            g_unlink(runFile(run.number, i).c_str());
        }
    }
    if (run_ && run_->number == run.number) {
        run_.reset();
    }
}

// The frontier is the segment being written. With files 4, 5 and 6 present in a run from 4,
// segments 4 and 5 become complete and the frontier moves to 6. The last segment has no successor
// to prove it closed, so it counts once the process has ended without a failure code.
void HlsVodSession::refresh() {
    if (!run_ || !run_->launched || run_->ending) {
        return;
    }
    Run& run = *run_;
    // FFmpeg opens a segment's file only after closing the one before.
    while (run.frontier + 1 < run.end && isRegularFile(runFile(run.number, run.frontier + 1))) {
        markComplete(run.frontier, runFile(run.number, run.frontier));
        ++run.frontier;
    }
    if (backend_->isProcessRunning()) {
        return;
    }
    const std::string last = runFile(run.number, run.frontier);
    // A conversion that failed may have left its last segment cut short.
    const bool succeeded = backend_->lastExitCode().value_or(0) == 0;
    const bool finished = run.frontier == run.end - 1 && isRegularFile(last) && succeeded;
    if (finished) {
        markComplete(run.frontier, last);
    } else {
        kLogger.warning(fmt::format("La conversion HLS s'est arrêtée au segment {}{}", run.frontier,
                                    succeeded ? "" : " (échec de FFmpeg)"));
        g_unlink(last.c_str());
        // A run that completed something is not marked as failed; a waiter then finds its segment
        // uncovered and asks for a new run.
        if (run.frontier == run.first) {
            failedAt_ = run.first;
        }
    }
    // `run` refers into run_ and must not be used after this.
    run_.reset();
    // Keeps converting ahead of the requests, a run's length at most.
    if (finished && latestRequest_ && !driving_) {
        const int next = firstIncompleteFrom(*latestRequest_);
        // With the latest request at 10 and a run length of 20, work continues up to segment 29.
        // Beyond that, the next run waits for a request that reaches an incomplete segment.
        if (next < layout_.count() && next - *latestRequest_ < timings_.runLength && !wanted_) {
            requestRunAt(next);
        }
    }
}

void HlsVodSession::markComplete(int index, const std::string& path) {
    completed_[static_cast<size_t>(index)] = path;
}

// Limits the disk space used: with 10 kept behind, a request for 30 deletes segments 0 to 19.
// Clearing the path makes a later seek back convert them again.
void HlsVodSession::dropFarBehind(int latest) {
    for (int i = 0; i < latest - timings_.keepBehind; ++i) {
        std::string& file = completed_[static_cast<size_t>(i)];
        if (!file.empty()) {
            g_unlink(file.c_str());
            file.clear();
        }
    }
}

int HlsVodSession::firstIncompleteFrom(int index) const {
    int i = index;
    while (i < layout_.count() && !completed_[static_cast<size_t>(i)].empty()) {
        ++i;
    }
    return i;
}

// The order matters: closed_ makes waiters give up and the loop finish, and once idle_ completes
// drive() launches nothing more, so the final stop has no launch to race with.
Task<void> HlsVodSession::close() {
    auto self = shared_from_this();
    closed_ = true;
    wanted_.reset();
    notify();
    co_await idle_.wait();
    poll_.cancel();
    watch_.reset();
    if (run_) {
        run_->ending = true;
    }
    co_await backend_->stopCurrentProcess();
    run_.reset();
}

}  // namespace pelora
