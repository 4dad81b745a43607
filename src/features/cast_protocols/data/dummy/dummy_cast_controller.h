#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/async/broadcast_stream.h"
#include "core/async/task.h"
#include "core/async/timer.h"
#include "features/cast_protocols/domain/cast_controller.h"
#include "features/cast_protocols/domain/cast_session_state.h"
#include "features/discovery/domain/tv_receiver.h"

namespace pelora {

struct DummyCastControllerTimings {
    // From an accepted load to playing, as a receiver fetching its first data.
    std::chrono::milliseconds startDelay = std::chrono::milliseconds(1500);
    // Period of the position reports while playing.
    std::chrono::milliseconds reportInterval = std::chrono::seconds(1);
    // The length played when the media's own is unknown.
    std::chrono::microseconds defaultDuration = std::chrono::minutes(10);
};

// A receiver that exists only in this process: it accepts every load and every control
// and reports the playback a real receiver would (buffering, then playing with a
// position that follows the clock, paused, seeks, volume, finished at the end), without
// sending or fetching anything. It drives the stand-in receivers. Own it through
// std::make_shared: its timers only hold it weakly.
class DummyCastController : public CastController,
                            public std::enable_shared_from_this<DummyCastController> {
  public:
    // The length of the requested media, when known.
    using DurationLookup =
        std::function<std::optional<std::chrono::microseconds>(const CastMediaRequest&)>;

    explicit DummyCastController(TvReceiver receiver, DurationLookup durationOf = {},
                                 DummyCastControllerTimings timings = {});

    BroadcastStream<CastSessionState>& stateStream() override { return stateStream_; }

    Task<void> connect() override;
    Task<void> loadMedia(CastMediaRequest request) override;
    Task<void> play() override;
    Task<void> pause() override;
    // Clamped to the media's length.
    Task<void> seek(std::chrono::microseconds position) override;
    Task<void> setVolume(double level) override;
    Task<void> stop() override;
    Task<void> disconnect() override;
    bool fetchesMedia() const override { return false; }

    const TvReceiver& receiver() const { return receiver_; }

  private:
    using Clock = std::chrono::steady_clock;

    void beginPlaying(std::chrono::microseconds from);
    void report();
    std::chrono::microseconds currentPosition() const;
    void cancelTimers();
    void emit(const CastSessionStateChanges& changes);

    TvReceiver receiver_;
    DurationLookup durationOf_;
    DummyCastControllerTimings timings_;
    BroadcastStream<CastSessionState> stateStream_;
    CastSessionState state_ = kInitialCastSessionState;
    // Counts loads, stops and disconnects: a load answered after a later one is dropped.
    uint64_t loads_ = 0;
    Timer startTimer_;
    Timer reportTimer_;
    // While playing: the position at playingSince_.
    std::chrono::microseconds playedBefore_{0};
    Clock::time_point playingSince_;
};

}  // namespace pelora
