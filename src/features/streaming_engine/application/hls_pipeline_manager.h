#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "core/async/completer.h"
#include "core/async/task.h"
#include "core/network/live_ts_stream_bridge.h"
#include "core/network/local_http_server.h"
#include "core/storage/file_version.h"
#include "core/storage/temp_storage_manager.h"
#include "features/cast_protocols/domain/cast_error_code.h"
#include "features/streaming_engine/application/hls_vod_session.h"
#include "features/streaming_engine/data/media_backend.h"

namespace pelora {

struct HlsPipelineTimings {
    // Longest wait for the HLS playlist to list its first segment.
    std::chrono::milliseconds manifestWait{20000};
    // How often a start checks whether its conversion has ended or a newer start took
    // over. The HLS playlist itself is read when the file system reports it written.
    std::chrono::milliseconds pollInterval{200};
    // How long a live stream whose conversion has ended may still deliver what it sent.
    std::chrono::milliseconds endedConversionGrace{400};
    LiveTsStreamBridgeTimings bridge{};
    HlsVodTimings vod{};
};

// Turns a streaming plan for a local file into a URL a receiver can open: an HLS playlist
// written into a session directory, or a live MPEG-TS stream relayed through a bridge.
// Keeps at most one session. A start that is overtaken by a newer start, or by
// stopAndPurge(), gives up with StateError and leaves the field to the newer call.
class HlsPipelineManager : public std::enable_shared_from_this<HlsPipelineManager> {
  public:
    HlsPipelineManager(std::shared_ptr<MediaBackend> backend,
                       std::shared_ptr<LocalHttpServer> server,
                       std::shared_ptr<TempStorageManager> storage,
                       HlsPipelineTimings timings = {});

    // The playlist URL; raises CastException when the stream does not become ready or
    // the server gives no URL. A file whose duration (and, for copied video, keyframes)
    // is known gets a complete playlist whose segments are converted on demand;
    // another gets the playlist FFmpeg writes as it goes.
    Task<std::string> startHlsSession(std::string inputPath, StreamingPlan plan);
    // The live stream URL; same failures. The plan's startPosition seeks the input.
    Task<std::string> startLiveTsSession(std::string inputPath, StreamingPlan plan);
    // Ends the current session, if any: conversion, bridge, registrations, directory.
    Task<void> stopAndPurge();

    // The WebVTT text of an embedded subtitle stream, or absent; leaves no file behind.
    Task<std::optional<std::string>> extractEmbeddedSubtitleToWebVtt(std::string inputPath,
                                                                     int streamIndex);
    Task<HwAccelerator> detectHwAccelerator();
    // The backend's probe; a file probed a moment ago and unchanged since (same size and
    // modification time) is not probed again: a front-end that checks a file before
    // adding it to the playlist probes it once.
    Task<std::optional<ProbeResult>> probeFile(std::string path);

    const std::shared_ptr<MediaBackend>& backend() const { return _backend; }
    std::optional<std::string> currentSessionId() const { return _sessionId; }
    // The current complete HLS rendition, if any.
    std::shared_ptr<HlsVodSession> currentVodSession() const { return vod_; }

  private:
    // Held by a start for as long as it runs; the next start waits for it.
    class StartTurn {
      public:
        explicit StartTurn(std::shared_ptr<Completer<void>> done) : done_(std::move(done)) {}
        StartTurn(StartTurn&&) noexcept = default;
        StartTurn& operator=(StartTurn&&) = delete;
        ~StartTurn() {
            if (done_) {
                done_->complete();
            }
        }

      private:
        std::shared_ptr<Completer<void>> done_;
    };

    // What every start sets up before its conversion runs.
    struct PreparedSession {
        StartTurn turn;
        std::string id;
        std::string directory;
        std::optional<std::string> burnIn;  // the subtitle file to burn in
    };

    Task<StartTurn> beginStart();
    // Waits for the turn, replaces the old session by a new directory and prepares the
    // burn-in subtitle; gives up with StateError when overtaken meanwhile.
    Task<PreparedSession> prepareSession(std::string inputPath, StreamingPlan plan,
                                         uint64_t generation);
    // Ends the session and raises CastException with this code and message.
    Task<void> abandon(CastErrorCode code, std::string message);
    // Cleans up and raises StateError when a newer start or a stop took over.
    Task<void> giveUpIfSuperseded(uint64_t generation);
    Task<void> stopAndPurgeSession();
    // A new session: its identifier goes to _sessionId; yields its (empty) directory.
    Task<std::string> openSession();
    // The subtitle file to burn in, inside the session directory, or absent.
    Task<std::optional<std::string>> prepareBurnIn(std::string inputPath, std::string directory,
                                                   StreamingPlan plan);
    Task<bool> _waitForManifestAndFirstSegment(std::string directory, uint64_t generation);
    // The segments of a complete playlist for this file, or absent.
    Task<std::optional<HlsSegmentLayout>> vodLayoutFor(std::string inputPath, StreamingPlan plan);
    Task<std::optional<std::vector<std::chrono::microseconds>>> keyframesOf(std::string path);
    Task<std::string> startVodSession(PreparedSession session, std::string inputPath,
                                      StreamingPlan plan, HlsSegmentLayout layout,
                                      uint64_t generation);
    Task<bool> waitForLiveStream(std::shared_ptr<LiveTsStreamBridge> bridge, uint64_t generation);
    // The plan to retry with after a failure (logged, after `failure`), with the
    // software encoder; absent when the plan gets no second attempt.
    Task<std::optional<StreamingPlan>> retryPlan(StreamingPlan plan, std::string failure);
    static std::string newShortId();

    struct RecentProbe {
        std::string path;
        FileVersion version;
        ProbeResult result;
    };
    static constexpr std::size_t kRecentProbes = 16;
    struct RecentKeyframes {
        std::string path;
        FileVersion version;
        std::vector<std::chrono::microseconds> times;
    };
    static constexpr std::size_t kRecentKeyframes = 4;

    std::shared_ptr<MediaBackend> _backend;
    std::shared_ptr<LocalHttpServer> _server;
    std::shared_ptr<TempStorageManager> _storage;
    std::optional<std::string> _sessionId;
    std::shared_ptr<LiveTsStreamBridge> _bridge;
    std::shared_ptr<HlsVodSession> vod_;

    HlsPipelineTimings timings_;
    // Bumped by every start and every stop; a start that sees it move was overtaken.
    uint64_t generation_ = 0;
    std::shared_ptr<Completer<void>> lastStart_;
    std::deque<RecentProbe> recentProbes_;         // newest last
    std::deque<RecentKeyframes> recentKeyframes_;  // newest last
};

}  // namespace pelora
