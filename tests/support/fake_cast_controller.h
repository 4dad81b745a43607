#pragma once

#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/async/broadcast_stream.h"
#include "features/cast_protocols/domain/cast_controller.h"
#include "features/discovery/domain/tv_receiver.h"
#include "support/gate.h"

namespace pelora::testing {

// A controller the test drives: records every call, fails the calls it is told to, can
// hold a load until released, plays a scripted sequence of snapshots after each load
// that succeeds, and emits whatever snapshot the test gives it, deriving each from its
// current state as a real controller does.
class FakeCastController : public CastController,
                           public std::enable_shared_from_this<FakeCastController> {
  public:
    explicit FakeCastController(TvReceiver receiver) : receiver(std::move(receiver)) {}

    BroadcastStream<CastSessionState>& stateStream() override { return stream_; }

    Task<void> connect() override;
    // Records the request, emits buffering, answers on a later turn (after the gates),
    // then raises the next of loadFailures or emits statesAfterLoad.
    Task<void> loadMedia(CastMediaRequest request) override;
    Task<void> play() override { return control("play"); }
    Task<void> pause() override { return control("pause"); }
    Task<void> seek(std::chrono::microseconds position) override {
        return control("seek " + std::to_string(position.count()));
    }
    Task<void> setVolume(double level) override {
        return control("volume " + std::to_string(level));
    }
    // Runs onStop, then emits idle.
    Task<void> stop() override;
    Task<void> disconnect() override;
    bool fetchesMedia() const override { return fetches; }

    // Derives a snapshot from the current state and emits it.
    void emit(const CastSessionStateChanges& changes);
    int count(const std::string& call) const;

    TvReceiver receiver;
    CastSessionState current = kInitialCastSessionState;
    // A fake fetches nothing unless a test says it stands for a receiver that does.
    bool fetches = false;
    // "connect", "load", "play", "pause", "seek <µs>", "volume <level>", "stop",
    // "disconnect", in call order.
    std::vector<std::string> calls;
    std::vector<CastMediaRequest> requests;
    // Raised by the next loads, in order; a null entry lets that load succeed.
    std::deque<std::exception_ptr> loadFailures;
    std::exception_ptr connectFailure;
    // play, pause, seek and volume raise a transport failure while set.
    bool controlFailure = false;
    // Emitted in order after every load that succeeds, e.g. {.status = playing}.
    std::vector<CastSessionStateChanges> statesAfterLoad;
    Gate loadGate;
    // While set, every load waits at a gate of its own, opened by the test.
    bool holdLoads = false;
    std::vector<std::shared_ptr<Gate>> heldLoads;
    // Runs when stop() is called.
    std::function<void()> onStop;

  private:
    Task<void> control(std::string name);
    BroadcastStream<CastSessionState> stream_;
};

}  // namespace pelora::testing
