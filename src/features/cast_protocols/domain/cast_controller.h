#pragma once

#include <chrono>

#include "core/async/broadcast_stream.h"
#include "core/async/task.h"
#include "features/cast_protocols/domain/cast_media_request.h"
#include "features/cast_protocols/domain/cast_session_state.h"

namespace pelora {

// Drives one receiver of one family. An implementation keeps its current state
// (initially kInitialCastSessionState), derives every new snapshot from it with
// copyWith, stores it as current and then, unless the stream is closed, adds it to
// stateStream().
class CastController {
  public:
    virtual ~CastController() = default;

    // Snapshots of the session, delivered on a later loop turn in emission order.
    virtual BroadcastStream<CastSessionState>& stateStream() = 0;

    // Prepares the controller; awaited before any other operation.
    virtual Task<void> connect() = 0;
    // Asks the receiver to load request.url and play it. Emits buffering with the
    // request's id and title, position zero and no error before talking to the receiver.
    // Raises CastException, TimeoutError or a transport failure.
    virtual Task<void> loadMedia(CastMediaRequest request) = 0;
    virtual Task<void> play() = 0;
    virtual Task<void> pause() = 0;
    // Jumps to an absolute position.
    virtual Task<void> seek(std::chrono::microseconds position) = 0;
    // Clamps level to 0.0..1.0 and emits the clamped value.
    virtual Task<void> setVolume(double level) = 0;
    // Swallows every failure; always ends by emitting idle, position and duration zero,
    // no active media.
    virtual Task<void> stop() = 0;
    // Stops the timers, releases the connection and closes stateStream(). Last call.
    virtual Task<void> disconnect() = 0;

    // Whether the receiver fetches the loaded URL from the media server itself, so that
    // a URL never fetched means the receiver cannot reach it. Stand-ins fetch nothing.
    virtual bool fetchesMedia() const { return true; }
};

}  // namespace pelora
