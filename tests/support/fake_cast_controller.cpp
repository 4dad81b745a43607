/*
 * Plays the receiver's side of a cast session from fields the test sets. Each operation logs its
 * name first, so a call that then fails is still recorded. Loading, stopping and the test itself
 * publish state through emit(), which folds the changes into the current snapshot. The coroutines
 * hold a shared_ptr to the controller across suspensions, so a shared_ptr must already own it.
 */
#include "support/fake_cast_controller.h"

#include <algorithm>
#include <utility>

#include "core/async/errors.h"
#include "core/async/main_loop.h"

namespace pelora::testing {

Task<void> FakeCastController::connect() {
    auto self = shared_from_this();
    calls.push_back("connect");
    if (connectFailure) {
        // Taking the failure out makes it fail one connect only; the next attempt succeeds.
        std::rethrow_exception(std::exchange(connectFailure, nullptr));
    }
    co_return;
}

Task<void> FakeCastController::loadMedia(CastMediaRequest request) {
    auto self = shared_from_this();
    calls.push_back("load");
    requests.push_back(request);
    // The failure belongs to this load, however late it is let through.
    std::exception_ptr failure;
    // Taken before the first suspension: with failures {e, null} and two overlapping loads, the
    // first fails and the second succeeds, whichever is released first.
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
        // Shared between the list and this coroutine, so the gate outlives its removal from
        // heldLoads.
        heldLoads.push_back(own);
        co_await own->pass();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    for (const auto& changes : statesAfterLoad) {
        emit(changes);
    }
}

Task<void> FakeCastController::stop() {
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

Task<void> FakeCastController::disconnect() {
    auto self = shared_from_this();
    calls.push_back("disconnect");
    stream_.close();
    co_return;
}

void FakeCastController::emit(const CastSessionStateChanges& changes) {
    current = current.copyWith(changes);
    stream_.add(current);
}

int FakeCastController::count(const std::string& call) const {
    // Matches whole entries: "seek" does not count "seek 5000000".
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

Task<void> FakeCastController::control(std::string name) {
    auto self = shared_from_this();
    calls.push_back(std::move(name));
    if (controlFailure) {
        throw SocketError("receiver gone");
    }
    co_return;
}

}  // namespace pelora::testing
