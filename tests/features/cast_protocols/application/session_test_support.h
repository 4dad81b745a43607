#pragma once

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/async/broadcast_stream.h"
#include "core/async/completer.h"
#include "core/async/errors.h"
#include "core/async/gio_awaiter.h"
#include "core/async/gobject_ptr.h"
#include "core/async/main_loop.h"
#include "core/lifecycle/mobile_background_service.h"
#include "features/cast_protocols/domain/cast_controller.h"
#include "features/discovery/application/discovery_notifier.h"
#include "features/playlist/application/playlist_notifier.h"
#include "features/streaming_engine/data/media_backend.h"

namespace pelora::testing {

// Where a fake waits while the test holds it: open unless closed.
class Gate {
  public:
    bool isOpen() const { return open_; }
    void close() { open_ = false; }
    void open() {
        open_ = true;
        for (auto& waiter : std::exchange(waiters_, {})) {
            waiter.complete();
        }
    }
    Task<void> pass() {
        if (open_) {
            co_return;
        }
        Completer<void> waiter;
        waiters_.push_back(waiter);
        ++waiting_;
        co_await waiter.wait();
        --waiting_;
    }
    int waiting() const { return waiting_; }

  private:
    bool open_ = true;
    int waiting_ = 0;
    std::vector<Completer<void>> waiters_;
};

// A controller the test drives: records every call, fails the loads it is told to, can
// hold a load until released, and emits whatever snapshot the test gives it, the way a
// real controller derives them from its current state.
class FakeController : public CastController, public std::enable_shared_from_this<FakeController> {
  public:
    explicit FakeController(TvReceiver r) : receiver(std::move(r)) {}

    BroadcastStream<CastSessionState>& stateStream() override { return stream_; }

    Task<void> connect() override {
        auto self = shared_from_this();
        calls.push_back("connect");
        if (connectFailure) {
            std::rethrow_exception(std::exchange(connectFailure, nullptr));
        }
        co_return;
    }
    Task<void> loadMedia(CastMediaRequest request) override {
        auto self = shared_from_this();
        calls.push_back("load");
        requests.push_back(request);
        // The failure belongs to this load, however late it is let through.
        std::exception_ptr failure;
        if (!loadFailures.empty()) {
            failure = loadFailures.front();
            loadFailures.pop_front();
        }
        emit({.status = CastPlaybackStatus::buffering,
              .position = std::chrono::microseconds(0),
              .activeMediaId = request.mediaId,
              .activeMediaTitle = request.title,
              .clearError = true});
        // The receiver answers on a later turn, as over a network.
        co_await nextTurn();
        co_await loadGate.pass();
        if (holdLoads) {
            auto own = std::make_shared<Gate>();
            own->close();
            heldLoads.push_back(own);
            co_await own->pass();
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
    Task<void> play() override { return control("play"); }
    Task<void> pause() override { return control("pause"); }
    Task<void> seek(std::chrono::microseconds position) override {
        return control("seek " + std::to_string(position.count()));
    }
    Task<void> setVolume(double level) override {
        auto self = shared_from_this();
        calls.push_back("volume " + std::to_string(level));
        if (controlFailure) {
            throw SocketError("receiver gone");
        }
        co_return;
    }
    Task<void> stop() override {
        auto self = shared_from_this();
        calls.push_back("stop");
        if (onStop) {
            onStop();
        }
        emit({.status = CastPlaybackStatus::idle,
              .position = std::chrono::microseconds(0),
              .duration = std::chrono::microseconds(0),
              .clearActiveMedia = true});
        co_return;
    }
    Task<void> disconnect() override {
        auto self = shared_from_this();
        calls.push_back("disconnect");
        stream_.close();
        co_return;
    }

    void emit(const CastSessionStateChanges& changes) {
        current = current.copyWith(changes);
        stream_.add(current);
    }
    int count(const std::string& call) const {
        return static_cast<int>(std::count(calls.begin(), calls.end(), call));
    }

    TvReceiver receiver;
    CastSessionState current = kInitialCastSessionState;
    std::vector<std::string> calls;
    std::vector<CastMediaRequest> requests;
    // Raised by the next loads, in order; a null entry lets that load succeed.
    std::deque<std::exception_ptr> loadFailures;
    std::exception_ptr connectFailure;
    bool controlFailure = false;
    Gate loadGate;
    // While set, every load waits at a gate of its own, opened by the test.
    bool holdLoads = false;
    std::vector<std::shared_ptr<Gate>> heldLoads;
    // Runs when stop() is called.
    std::function<void()> onStop;

  private:
    Task<void> control(std::string name) {
        auto self = shared_from_this();
        calls.push_back(name);
        if (controlFailure) {
            throw SocketError("receiver gone");
        }
        co_return;
    }
    BroadcastStream<CastSessionState> stream_;
};

// The conversion backend without FFmpeg: every capability as the test says, and
// conversions whose output the test releases. An HLS conversion writes a playlist with
// one segment; a live one connects to the bridge and pushes 16 KiB.
class FakeMediaBackend : public MediaBackend,
                         public std::enable_shared_from_this<FakeMediaBackend> {
  public:
    enum class Output { ready, held, dies };

    struct Start {
        std::string input;
        std::string target;  // directory or ingest URL
        StreamingPlan plan;
        bool live = false;
    };

    Task<bool> isAvailable() override {
        auto self = shared_from_this();
        co_await capabilityGate.pass();
        co_return available;
    }
    Task<HwAccelerator> detectHardwareAccelerator() override {
        co_return HwAccelerator::softwareFallback;
    }
    Task<HwAccelerator> detectSoftwareEncoder() override {
        co_return HwAccelerator::softwareFallback;
    }
    Task<bool> supportsSubtitleBurnIn() override { co_return burnInSupported; }
    Task<std::optional<ProbeResult>> probe(std::string) override { co_return std::nullopt; }

    Task<void> startHls(std::string input, std::string directory, StreamingPlan plan,
                        std::optional<std::string>) override {
        starts.push_back({input, directory, plan, false});
        running_ = output != Output::dies;
        pendingDirectory_ = directory;
        pendingLive_.reset();
        if (output == Output::ready) {
            release();
        }
        co_return;
    }
    Task<void> startLiveTs(std::string input, std::string url, StreamingPlan plan,
                           std::optional<std::string>) override {
        starts.push_back({input, url, plan, true});
        running_ = output != Output::dies;
        pendingDirectory_.reset();
        pendingLive_ = url;
        if (output == Output::ready) {
            release();
        }
        co_return;
    }
    // Produces the held conversion's first output.
    void release() {
        if (pendingDirectory_) {
            const std::string dir = *std::exchange(pendingDirectory_, std::nullopt);
            g_file_set_contents((dir + "/seg_00000.ts").c_str(), "ts", 2, nullptr);
            const char* playlist = "#EXTM3U\n#EXTINF:4.0,\nseg_00000.ts\n";
            g_file_set_contents((dir + "/index.m3u8").c_str(), playlist, -1, nullptr);
        }
        if (pendingLive_) {
            push(*std::exchange(pendingLive_, std::nullopt), shared_from_this()).detach();
        }
    }
    bool hasHeldOutput() const { return pendingDirectory_ || pendingLive_; }

    Task<bool> extractEmbeddedSubtitle(std::string, std::string outputFile, int) override {
        if (extractionFails) {
            throw FileError("subtitle stream unreadable");
        }
        const char* text = "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nIntégré\n";
        g_file_set_contents(outputFile.c_str(), text, -1, nullptr);
        co_return true;
    }

    Task<void> stopCurrentProcess() override {
        running_ = false;
        pendingDirectory_.reset();
        pendingLive_.reset();
        ++stops;
        if (auto connection = std::exchange(ingest_, {})) {
            g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
        }
        co_return;
    }
    bool isProcessRunning() const override { return running_; }
    std::optional<std::string> lastProcessError() const override {
        return output == Output::dies ? std::optional<std::string>("Conversion failed!")
                                      : std::nullopt;
    }

    bool available = true;
    bool burnInSupported = true;
    bool extractionFails = false;
    Output output = Output::ready;
    Gate capabilityGate;
    std::vector<Start> starts;
    int stops = 0;

  private:
    static Task<void> push(std::string url, std::shared_ptr<FakeMediaBackend> self) {
        const auto colon = url.rfind(':');
        const int port = std::stoi(url.substr(colon + 1));
        auto client = GObjectPtr<GSocketClient>::adopt(g_socket_client_new());
        auto connected = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
            g_socket_client_connect_to_host_async(client.get(), "127.0.0.1",
                                                  static_cast<guint16>(port), nullptr, cb, data);
        });
        GError* error = nullptr;
        auto connection = GObjectPtr<GSocketConnection>::adopt(
            g_socket_client_connect_to_host_finish(client.get(), connected.get(), &error));
        if (!connection) {
            g_clear_error(&error);
            co_return;
        }
        self->ingest_ = connection;
        static const std::string kBytes(16384, '\x47');
        GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection.get()));
        auto written = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
            g_output_stream_write_all_async(out, kBytes.data(), kBytes.size(), G_PRIORITY_DEFAULT,
                                            nullptr, cb, data);
        });
        g_output_stream_write_all_finish(out, written.get(), nullptr, &error);
        g_clear_error(&error);
    }

    bool running_ = false;
    std::optional<std::string> pendingDirectory_;
    std::optional<std::string> pendingLive_;
    GObjectPtr<GSocketConnection> ingest_;
};

// The playlist as the test sets it, without a stored playlist or probes; selection and
// navigation are the real ones.
class InTestPlaylist : public PlaylistNotifier {
  public:
    explicit InTestPlaylist(PlaylistState initial) : initial_(std::move(initial)) {}
    void put(PlaylistState next) { setState(std::move(next)); }

  protected:
    PlaylistState build() override { return initial_; }

  private:
    PlaylistState initial_;
};

// The receiver list as the test sets it, without any discovery.
class InTestDiscovery : public DiscoveryNotifier {
  public:
    explicit InTestDiscovery(DiscoveryState initial) : initial_(std::move(initial)) {}
    void put(DiscoveryState next) { setState(std::move(next)); }

  protected:
    DiscoveryState build() override { return initial_; }

  private:
    DiscoveryState initial_;
};

// Records the calls of the session.
class RecordingBackgroundService : public MobileBackgroundService {
  public:
    Task<void> start(std::string text) override {
        calls.push_back("start " + text);
        co_return;
    }
    Task<void> stop() override {
        calls.push_back("stop");
        co_return;
    }
    std::vector<std::string> calls;
};

}  // namespace pelora::testing
