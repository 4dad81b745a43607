#pragma once

#include <cstdint>
#include <memory>
#include <utility>

namespace pelora {

// The attempt a piece of asynchronous work was started for. It may be asked after its
// counter is gone (it shares the counter's number).
class AttemptToken {
  public:
    AttemptToken() = default;

    // False once a newer attempt began or the attempts were invalidated.
    bool isCurrent() const { return counter_ && *counter_ == generation_; }

  private:
    friend class AttemptCounter;
    AttemptToken(std::shared_ptr<const uint64_t> counter, uint64_t generation)
        : counter_(std::move(counter)), generation_(generation) {}

    std::shared_ptr<const uint64_t> counter_;
    uint64_t generation_ = 0;
};

// Numbers successive attempts so that work finishing late can tell whether it is
// overtaken, instead of touching the state of a newer attempt.
class AttemptCounter {
  public:
    // Makes every earlier token stale and hands out the token of the new attempt.
    AttemptToken begin() {
        ++*counter_;
        return current();
    }
    // Makes every token stale without a new attempt (a stop).
    void invalidate() { ++*counter_; }
    AttemptToken current() const { return AttemptToken(counter_, *counter_); }
    uint64_t generation() const { return *counter_; }

  private:
    std::shared_ptr<uint64_t> counter_ = std::make_shared<uint64_t>(0);
};

}  // namespace pelora
