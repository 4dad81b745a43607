/*
 * Simulates a playback session with two timers and the steady clock. Commands change state_
 * through emit, which publishes the whole new state. loadMedia reports buffering and arms
 * startTimer_, which calls beginPlaying; that starts the periodic report, which ends the playback
 * at the duration. The position is computed from playedBefore_ and playingSince_ instead of being
 * counted up, so those two must change together.
 */
#include "features/cast_protocols/data/dummy/dummy_cast_controller.h"

#include <algorithm>
#include <utility>

#include "core/async/main_loop.h"

namespace pelora {

using std::chrono::microseconds;
using Status = CastPlaybackStatus;

DummyCastController::DummyCastController(TvReceiver receiver, DurationLookup durationOf,
                                         DummyCastControllerTimings timings)
    : receiver_(std::move(receiver)), durationOf_(std::move(durationOf)), timings_(timings) {}

Task<void> DummyCastController::connect() {
    emit({.status = Status::connecting, .clearError = true});
    co_return;
}

Task<void> DummyCastController::loadMedia(CastMediaRequest request) {
    // Keeps the controller alive across the suspension below, even if its owner lets go of it
    // meanwhile.
    auto self = shared_from_this();
    cancelTimers();
    // A load still waiting for its turn finds a different number when it resumes and gives up.
    // Timers already armed for the previous media are covered by cancelTimers.
    const uint64_t load = ++loads_;
    std::optional<microseconds> duration = durationOf_ ? durationOf_(request) : std::nullopt;
    // No lookup, an unknown length and a zero or negative length all lead to the default.
    if (!duration || *duration <= microseconds(0)) {
        duration = timings_.defaultDuration;
    }
    emit({.status = Status::buffering,
          .position = microseconds(0),
          .duration = *duration,
          .activeMediaId = request.mediaId,
          .activeMediaTitle = request.title,
          .clearError = true});
    // The load is accepted on a later turn, as over a network.
    co_await nextTurn();
    if (load != loads_) {
        co_return;  // stopped or replaced meanwhile
    }
    // A start beyond the end is pulled back to it: 12 minutes into a 10 minute media starts at 10,
    // and the first report then finishes the playback.
    const microseconds from = std::clamp(request.startPosition, microseconds(0), *duration);
    startTimer_ = Timer::oneShot(timings_.startDelay, [weak = weak_from_this(), from] {
        if (auto controller = weak.lock()) {
            controller->beginPlaying(from);
        }
    });
}

Task<void> DummyCastController::play() {
    // Only a paused session resumes; while buffering, idle or finished the call changes nothing.
    if (state_.status == Status::paused) {
        beginPlaying(state_.position);
    }
    co_return;
}

Task<void> DummyCastController::pause() {
    if (state_.status == Status::playing) {
        reportTimer_.cancel();
        // currentPosition runs before emit changes the status, so it still reads the clock. From
        // then on state_.position holds the frozen value that play() resumes from.
        emit({.status = Status::paused, .position = currentPosition()});
    }
    co_return;
}

Task<void> DummyCastController::seek(microseconds position) {
    position = std::clamp(position, microseconds(0), state_.duration);
    // Moving both values restarts the count from the new position while playing. When paused only
    // the emitted position matters, since beginPlaying sets the pair again. After stop() the
    // duration is zero, so a seek lands on zero.
    playedBefore_ = position;
    playingSince_ = Clock::now();
    emit({.position = position});
    co_return;
}

Task<void> DummyCastController::setVolume(double level) {
    emit({.volume = std::clamp(level, 0.0, 1.0)});
    co_return;
}

Task<void> DummyCastController::stop() {
    // Makes a load that is still waiting for its turn drop itself; cancelTimers alone would miss
    // it, as its timer is not armed yet.
    ++loads_;
    cancelTimers();
    emit({.status = Status::idle,
          .position = microseconds(0),
          .duration = microseconds(0),
          .clearActiveMedia = true});
    co_return;
}

Task<void> DummyCastController::disconnect() {
    ++loads_;
    cancelTimers();
    stateStream_.close();
    co_return;
}

void DummyCastController::beginPlaying(microseconds from) {
    playedBefore_ = from;
    playingSince_ = Clock::now();
    emit({.status = Status::playing, .position = from});
    reportTimer_ = Timer::periodic(timings_.reportInterval, [weak = weak_from_this()] {
        if (auto controller = weak.lock()) {
            controller->report();
        }
    });
}

void DummyCastController::report() {
    if (state_.status != Status::playing) {
        return;
    }
    const microseconds position = currentPosition();
    // The position is capped at the duration, so the end shows as equality: 590 s played before
    // plus 12 s elapsed, out of 600 s, gives 600 and finishes.
    if (position >= state_.duration) {
        reportTimer_.cancel();
        emit({.status = Status::finished, .position = state_.duration});
        return;
    }
    emit({.position = position});
}

// While playing, 30 s before and 5 s on the clock give 35 s. In other states the clock is ignored
// and the last emitted position stands.
microseconds DummyCastController::currentPosition() const {
    if (state_.status != Status::playing) {
        return state_.position;
    }
    const auto elapsed = std::chrono::duration_cast<microseconds>(Clock::now() - playingSince_);
    return std::min(playedBefore_ + elapsed, state_.duration);
}

void DummyCastController::cancelTimers() {
    startTimer_.cancel();
    reportTimer_.cancel();
}

void DummyCastController::emit(const CastSessionStateChanges& changes) {
    state_ = state_.copyWith(changes);
    stateStream_.add(state_);
}

}  // namespace pelora
