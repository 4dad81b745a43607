/*
 * Drives a fallback backend that picks between two FakeMediaBackend instances, then checks the
 * mobile backend on its own. The tests keep hold of both fakes, so they can flip availability and
 * read recorded calls while the fallback is in use. The choice is made once a backend is found
 * available, desktop first, and is kept from then on. Asynchronous calls are run to completion one
 * at a time, so the order of the recorded calls is fixed.
 */
#include "features/streaming_engine/data/fallback_media_backend.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/async/errors.h"
#include "core/async/main_loop.h"
#include "features/streaming_engine/data/mobile_ffmpeg_backend.h"
#include "support/fake_media_backend.h"

namespace pelora {
namespace {

using testing::FakeMediaBackend;

// A backend that records what it is asked, reports its name in its diagnostic and
// keeps its conversions running without producing anything.
std::shared_ptr<FakeMediaBackend> namedBackend(const std::string& name, bool available) {
    auto backend = std::make_shared<FakeMediaBackend>();
    backend->available = available;
    backend->encoder = HwAccelerator::nvenc;
    backend->softwareEncoder = HwAccelerator::openH264;
    backend->defaultProbe = ProbeResult{};
    backend->output = FakeMediaBackend::Output::held;
    backend->extractionWritesFile = false;
    backend->processError = name + " error";
    return backend;
}

// The fakes stay reachable beside the object that wraps them, because its routing is read from
// what they recorded.
struct Backends {
    std::shared_ptr<FakeMediaBackend> desktop;
    std::shared_ptr<FakeMediaBackend> mobile;
    std::shared_ptr<FallbackMediaBackend> fallback;
};

Backends make(bool desktopAvailable, bool mobileAvailable) {
    auto desktop = namedBackend("desktop", desktopAvailable);
    auto mobile = namedBackend("mobile", mobileAvailable);
    return {desktop, mobile, std::make_shared<FallbackMediaBackend>(desktop, mobile)};
}

TEST(FallbackMediaBackend, PrefersTheProgramsAndKeepsItsChoice) {
    auto b = make(true, true);
    // Before a choice there is no running process and no error to report, although both fakes
    // already hold an error text.
    EXPECT_FALSE(b.fallback->isProcessRunning());
    EXPECT_FALSE(b.fallback->lastProcessError().has_value());
    EXPECT_TRUE(runUntilComplete(b.fallback->isAvailable()));
    runUntilComplete(b.fallback->startHls("/a.mkv", "/d", StreamingPlan{}, std::nullopt));
    EXPECT_TRUE(b.fallback->isProcessRunning());
    EXPECT_EQ(b.fallback->lastProcessError(), "desktop error");

    // Once chosen, the desktop backend stays chosen even if it stops answering yes.
    b.desktop->available = false;
    runUntilComplete(b.fallback->startLiveTs("/b.mkv", "tcp://x", StreamingPlan{}, std::nullopt));
    // The kept backend is asked afresh, so its present answer of false comes through and mobile is
    // not tried as a replacement.
    EXPECT_FALSE(runUntilComplete(b.fallback->isAvailable()));
    EXPECT_EQ(b.desktop->calls, (std::vector<std::string>{"hls /a.mkv", "ts /b.mkv"}));
    EXPECT_EQ(b.mobile->availabilityChecks, 0);
}

TEST(FallbackMediaBackend, FallsBackToTheInProcessBackendAndForwardsEverything) {
    auto b = make(false, true);
    // Differs from the nvenc set on desktop, so the detected value alone shows which backend
    // answered.
    b.mobile->encoder = HwAccelerator::openH264;
    EXPECT_EQ(runUntilComplete(b.fallback->detectHardwareAccelerator()), HwAccelerator::openH264);
    EXPECT_TRUE(runUntilComplete(b.fallback->supportsSubtitleBurnIn()));
    EXPECT_TRUE(runUntilComplete(b.fallback->probe("/p.mkv")).has_value());
    EXPECT_TRUE(runUntilComplete(b.fallback->extractEmbeddedSubtitle("/p.mkv", "/o.vtt", 3)));
    EXPECT_EQ(b.mobile->calls,
              (std::vector<std::string>{"detect", "burnIn", "probe /p.mkv", "extract 3"}));
    EXPECT_TRUE(b.desktop->calls.empty());
    // Four forwarded calls cost one desktop check: the choice made by the first is reused by the
    // other three.
    EXPECT_EQ(b.desktop->availabilityChecks, 1);

    // Stopping reaches both backends, whichever is chosen.
    runUntilComplete(b.fallback->stopCurrentProcess());
    EXPECT_EQ(b.desktop->calls, std::vector<std::string>{"stop"});
    EXPECT_EQ(b.mobile->calls.back(), "stop");
}

TEST(FallbackMediaBackend, WithNeitherAvailableTriesBothAgainOnEveryCall) {
    auto b = make(false, false);
    EXPECT_FALSE(runUntilComplete(b.fallback->isAvailable()));
    EXPECT_FALSE(runUntilComplete(b.fallback->isAvailable()));
    // Two calls give two checks on both fakes, since a failed search leaves nothing remembered.
    EXPECT_EQ(b.desktop->availabilityChecks, 2);
    EXPECT_EQ(b.mobile->availabilityChecks, 2);
    // Queries go to the in-process backend meanwhile, without choosing it.
    runUntilComplete(b.fallback->probe("/p.mkv"));
    EXPECT_EQ(b.mobile->calls, std::vector<std::string>{"probe /p.mkv"});
    EXPECT_FALSE(b.fallback->lastProcessError().has_value());

    // Because the earlier probe did not settle on mobile, desktop can still be picked as soon as
    // it answers yes.
    b.desktop->available = true;
    EXPECT_TRUE(runUntilComplete(b.fallback->isAvailable()));
    runUntilComplete(b.fallback->probe("/q.mkv"));
    EXPECT_EQ(b.desktop->calls, std::vector<std::string>{"probe /q.mkv"});
}

// Queries answer with a negative or empty result, and detection with openH264, while starting a
// conversion throws StateError. Stopping with nothing running is allowed.
TEST(MobileFfmpegBackend, ReportsItselfUnavailableOnThisPlatform) {
    auto mobile = std::make_shared<MobileFfmpegBackend>();
    EXPECT_FALSE(runUntilComplete(mobile->isAvailable()));
    EXPECT_EQ(runUntilComplete(mobile->detectHardwareAccelerator()), HwAccelerator::openH264);
    EXPECT_FALSE(runUntilComplete(mobile->supportsSubtitleBurnIn()));
    EXPECT_FALSE(runUntilComplete(mobile->probe("/p.mkv")).has_value());
    EXPECT_FALSE(runUntilComplete(mobile->extractEmbeddedSubtitle("/p.mkv", "/o.vtt", 2)));
    EXPECT_THROW(runUntilComplete(mobile->startHls("/p.mkv", "/d", StreamingPlan{}, std::nullopt)),
                 StateError);
    runUntilComplete(mobile->stopCurrentProcess());
    EXPECT_FALSE(mobile->isProcessRunning());
}

}  // namespace
}  // namespace pelora
