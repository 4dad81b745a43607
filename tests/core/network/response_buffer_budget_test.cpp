#include "core/network/response_buffer_budget.h"

#include <gtest/gtest.h>

#include <vector>

namespace pelora {
namespace {

constexpr ResponseBufferLimits kLimits{.smallChunk = 10,
                                       .largeChunk = 100,
                                       .largeChunksAfter = 1000,
                                       .sharedBytes = 250,
                                       .initialSendBuffer = 0,
                                       .provenSendBuffer = 0};

TEST(ResponseBufferBudget, LargeChunksOnlyForClientsThatReadAndOnlyWithinTheSharedPart) {
    ResponseBufferBudget budget(kLimits);
    struct Case {
        uint64_t taken;
        uint64_t remaining;
        size_t bytes;
        bool large;
    };
    // In order, each grant held: a client that has taken little gets small chunks however
    // much room there is; one that reads gets large ones until the shared part is full,
    // then small ones; the end of the body caps every size.
    const std::vector<Case> cases = {
        {0, 1'000'000, 10, false},    {999, 1'000'000, 10, false},
        {1000, 1'000'000, 100, true}, {5000, 1'000'000, 100, true},
        {5000, 1'000'000, 10, false}, {5000, 30, 30, true},
        {5000, 5, 5, true},           {0, 5, 5, false},
    };
    std::vector<ResponseBufferBudget::Grant> held;
    size_t total = 0;
    for (const Case& c : cases) {
        const auto grant = budget.acquire(c.taken, c.remaining);
        EXPECT_EQ(grant.bytes, c.bytes) << c.taken << " taken, " << c.remaining << " left";
        EXPECT_EQ(grant.large, c.large) << c.taken << " taken, " << c.remaining << " left";
        held.push_back(grant);
        total += grant.bytes;
    }
    EXPECT_EQ(budget.heldBytes(), total);

    budget.release(held[2]);
    held[2] = budget.acquire(5000, 1'000'000);
    EXPECT_TRUE(held[2].large) << "released room is given again";
    for (const auto& grant : held) {
        budget.release(grant);
    }
    EXPECT_EQ(budget.heldBytes(), 0u);
}

}  // namespace
}  // namespace pelora
