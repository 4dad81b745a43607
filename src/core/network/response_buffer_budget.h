#pragma once

#include <cstddef>
#include <cstdint>

#include "core/network/server_limits.h"

namespace pelora {

// Decides the size of each body chunk a reply reads ahead for its client, so that the
// chunks waiting for clients stay within the bound of ResponseBufferLimits.
class ResponseBufferBudget {
  public:
    struct Grant {
        size_t bytes = 0;
        bool large = false;
    };

    explicit ResponseBufferBudget(ResponseBufferLimits limits = {}) : limits_(limits) {}

    // The next chunk of a reply whose client has taken `taken` bytes so far and that has
    // `remaining` bytes left to send; held until release(). A large grant needs room in
    // the shared part; a small one always comes.
    Grant acquire(uint64_t taken, uint64_t remaining);
    void release(const Grant& grant);

    size_t heldBytes() const { return largeHeld_ + smallHeld_; }
    const ResponseBufferLimits& limits() const { return limits_; }

  private:
    ResponseBufferLimits limits_;
    size_t largeHeld_ = 0;
    size_t smallHeld_ = 0;
};

}  // namespace pelora
