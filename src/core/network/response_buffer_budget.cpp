/*
 * Keeps separate running totals of large and small grants; `acquire()` adds to one of them and
 * `release()` subtracts from the same one.
 */
#include "core/network/response_buffer_budget.h"

#include <algorithm>

namespace pelora {

ResponseBufferBudget::Grant ResponseBufferBudget::acquire(uint64_t taken, uint64_t remaining) {
    const size_t large = static_cast<size_t>(std::min<uint64_t>(limits_.largeChunk, remaining));
    // With 1 MiB wanted, 63.5 MiB held and a 64 MiB share, the reply falls back to a small chunk.
    if (taken >= limits_.largeChunksAfter && largeHeld_ + large <= limits_.sharedBytes) {
        largeHeld_ += large;
        return {.bytes = large, .large = true};
    }
    const size_t small = static_cast<size_t>(std::min<uint64_t>(limits_.smallChunk, remaining));
    smallHeld_ += small;
    return {.bytes = small, .large = false};
}

// Pass each grant back unchanged and once: the totals are unsigned and would wrap.
void ResponseBufferBudget::release(const Grant& grant) {
    (grant.large ? largeHeld_ : smallHeld_) -= grant.bytes;
}

}  // namespace pelora
