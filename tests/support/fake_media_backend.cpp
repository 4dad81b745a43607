/*
 * Stands in for the conversion process and its probes. A start call notes where output should
 * appear in one of the pending fields, then began() records it and sets the running state;
 * release() turns the pending target into files or a socket push, either at once or when the test
 * asks. Stopping drops what is still pending and closes the live connection. Probes follow a
 * separate path, answered from a table or parked in a queue until answer() picks them. release()
 * and several coroutines call shared_from_this(), so a shared_ptr must own the object.
 */
#include "support/fake_media_backend.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "core/async/errors.h"
#include "core/async/gio_awaiter.h"
#include "core/async/main_loop.h"

namespace pelora::testing {

Task<bool> FakeMediaBackend::isAvailable() {
    auto self = shared_from_this();
    // Counted before the gate, so a held query already shows up; the answer is read after it, so
    // the test can still change it meanwhile.
    ++availabilityChecks;
    co_await capabilityGate.pass();
    co_return available;
}

Task<HwAccelerator> FakeMediaBackend::detectHardwareAccelerator() {
    calls.push_back("detect");
    co_return encoder;
}

Task<bool> FakeMediaBackend::supportsSubtitleBurnIn() {
    calls.push_back("burnIn");
    co_return burnInSupported;
}

Task<std::optional<ProbeResult>> FakeMediaBackend::probe(std::string path) {
    auto self = shared_from_this();
    calls.push_back("probe " + path);
    probed.push_back(path);
    ++probesInFlight;
    // Keeps the highest overlap: two probes held together leave a peak of 2 even after both have
    // ended.
    peakProbesInFlight = std::max(peakProbesInFlight, probesInFlight);
    std::optional<ProbeResult> result;
    if (holdProbes) {
        pendingProbes.push_back({path, {}});
        // A copy of the completer, because answer() erases the queue entry while this coroutine is
        // still waiting on it.
        Completer<std::optional<ProbeResult>> answer = pendingProbes.back().answer;
        result = co_await answer.wait();
    } else {
        co_await nextTurn();
        // Looked up after the turn, so results set right after the call still count. A path
        // missing from the table gets defaultProbe, which may itself be absent.
        const auto found = probeResults.find(path);
        result = found != probeResults.end() ? std::optional(found->second) : defaultProbe;
    }
    --probesInFlight;
    co_return result;
}

Task<std::optional<std::vector<std::chrono::microseconds>>> FakeMediaBackend::probeKeyframes(
    std::string path) {
    auto self = shared_from_this();
    calls.push_back("keyframes " + path);
    co_await nextTurn();
    co_return keyframes;
}

// Searches from the front, so two waiting probes of one path are answered in the order they were
// asked. When none matches, the assertion records a failure and returns before the end iterator is
// used.
void FakeMediaBackend::answer(const std::string& path, std::optional<ProbeResult> result) {
    const auto found =
        std::find_if(pendingProbes.begin(), pendingProbes.end(),
                     [&](const PendingProbe& p) { return path.empty() || p.path == path; });
    ASSERT_NE(found, pendingProbes.end()) << "no probe waits for " << path;
    Completer<std::optional<ProbeResult>> waiting = found->answer;
    // The entry leaves the queue before its waiter is completed, so code resumed by the answer
    // does not find it there; the copy above keeps the completer usable.
    pendingProbes.erase(found);
    waiting.complete(std::move(result));
}

void FakeMediaBackend::failAll() {
    while (!pendingProbes.empty()) {
        // The front entry is the first match for its own path, so each pass removes exactly one
        // and the loop ends.
        answer(pendingProbes.front().path, std::nullopt);
    }
}

Task<void> FakeMediaBackend::startHls(std::string input, std::string directory, StreamingPlan plan,
                                      std::optional<std::string>) {
    calls.push_back("hls " + input);
    pendingLive_.reset();
    // Must be set before began(), which under Output::ready calls release() immediately and would
    // otherwise find nothing to write.
    pendingDirectory_ = directory;
    began({input, directory, plan, false});
    co_return;
}

Task<void> FakeMediaBackend::startLiveTs(std::string input, std::string url, StreamingPlan plan,
                                         std::optional<std::string>) {
    calls.push_back("ts " + input);
    pendingDirectory_.reset();
    pendingLive_ = url;
    began({input, url, plan, true});
    co_return;
}

Task<void> FakeMediaBackend::startHlsSegments(std::string input, StreamingPlan plan,
                                              std::optional<std::string>, HlsSegmentRun run) {
    calls.push_back("segments " + input + " " + std::to_string(run.firstSegment));
    pendingDirectory_.reset();
    pendingLive_.reset();
    std::vector<std::string> files;
    // Cuts separate segments, so n cut times give n + 1 files: firstSegment 5 with two cuts names
    // segments 5, 6 and 7.
    for (size_t i = 0; i <= run.cutTimes.size(); ++i) {
        files.push_back(
            fmt::format(fmt::runtime(run.filePattern), run.firstSegment + static_cast<int>(i)));
    }
    pendingSegments_ = std::move(files);
    segmentRuns.push_back(run);
    began({input, run.filePattern, plan, false});
    co_return;
}

void FakeMediaBackend::began(Start start) {
    starts.push_back(std::move(start));
    // Both ready and held count as running; a dying conversion is recorded in starts but is never
    // running, so lastExitCode() reports 1 straight away.
    running_ = output != Output::dies;
    if (output == Output::ready) {
        release();
    }
}

// Each pending target is emptied as it is used, so a second call produces nothing new. Called with
// nothing pending, it does nothing.
void FakeMediaBackend::release() {
    if (pendingSegments_) {
        // Moved out first: a range over the temporary optional would dangle.
        const std::vector<std::string> files = *std::exchange(pendingSegments_, std::nullopt);
        for (const std::string& file : files) {
            g_file_set_contents(file.c_str(), "ts", 2, nullptr);
        }
        // A segment run is finite, so it ends here and exitCode becomes visible. The playlist and
        // live cases keep running until stopCurrentProcess().
        running_ = false;
    }
    if (pendingDirectory_) {
        const std::string dir = *std::exchange(pendingDirectory_, std::nullopt);
        // The segment is written before the playlist that names it, so whoever sees the playlist
        // finds the segment in place.
        g_file_set_contents((dir + "/seg_00000.ts").c_str(), "ts", 2, nullptr);
        const char* playlist = "#EXTM3U\n#EXTINF:4.0,\nseg_00000.ts\n";
        g_file_set_contents((dir + "/index.m3u8").c_str(), playlist, -1, nullptr);
    }
    if (pendingLive_) {
        push(*std::exchange(pendingLive_, std::nullopt), shared_from_this()).detach();
    }
}

Task<bool> FakeMediaBackend::extractEmbeddedSubtitle(std::string, std::string outputFile,
                                                     int streamIndex) {
    calls.push_back("extract " + std::to_string(streamIndex));
    if (extractionFails) {
        throw FileError("subtitle stream unreadable");
    }
    if (extractionWritesFile) {
        const char* text = "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nIntégré\n";
        g_file_set_contents(outputFile.c_str(), text, -1, nullptr);
    }
    // Reports true even when extractionWritesFile is false, which lets a test claim success with
    // no file behind it.
    co_return true;
}

Task<void> FakeMediaBackend::stopCurrentProcess() {
    calls.push_back("stop");
    running_ = false;
    // Clearing the pending targets means a release() after the stop produces no output.
    pendingDirectory_.reset();
    pendingLive_.reset();
    pendingSegments_.reset();
    ++stops;
    // The member is emptied before the close, so a repeated stop does not close the same
    // connection again.
    if (auto connection = std::exchange(ingest_, {})) {
        g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
    }
    co_return;
}

std::optional<int> FakeMediaBackend::lastExitCode() const {
    if (running_ || starts.empty()) {
        return std::nullopt;
    }
    // Also reached after an explicit stop, which then reports exitCode like a run that ended by
    // itself.
    return output == Output::dies ? 1 : exitCode;
}

std::optional<std::string> FakeMediaBackend::lastProcessError() const {
    if (processError) {
        return processError;
    }
    return output == Output::dies ? std::optional<std::string>("Conversion failed!") : std::nullopt;
}

// Static, with self passed by value: the coroutine frame owns a reference, so the backend survives
// while the detached push is suspended.
Task<void> FakeMediaBackend::push(std::string url, std::shared_ptr<FakeMediaBackend> self) {
    const auto colon = url.rfind(':');
    // Only the port is taken from the URL; the host is always loopback. std::stoi stops at the
    // first non-digit, so "5000/live" after the last colon gives 5000.
    const int port = std::stoi(url.substr(colon + 1));
    auto client = GObjectPtr<GSocketClient>::adopt(g_socket_client_new());
    auto connected = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
        g_socket_client_connect_to_host_async(client.get(), "127.0.0.1", static_cast<guint16>(port),
                                              nullptr, cb, data);
    });
    GError* error = nullptr;
    auto connection = GObjectPtr<GSocketConnection>::adopt(
        g_socket_client_connect_to_host_finish(client.get(), connected.get(), &error));
    if (!connection) {
        g_clear_error(&error);
        co_return;
    }
    // Stored before writing, so a stop can close the connection mid-write. It also keeps the
    // connection open after the bytes are sent.
    self->ingest_ = connection;
    // GIO does not copy the buffer, so it has to outlive the asynchronous write.
    static const std::string kBytes(16384, '\x47');
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection.get()));
    auto written = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
        g_output_stream_write_all_async(out, kBytes.data(), kBytes.size(), G_PRIORITY_DEFAULT,
                                        nullptr, cb, data);
    });
    g_output_stream_write_all_finish(out, written.get(), nullptr, &error);
    g_clear_error(&error);
}

}  // namespace pelora::testing
