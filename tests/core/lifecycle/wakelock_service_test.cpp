#include "core/lifecycle/wakelock_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/async/main_loop.h"
#include "core/lifecycle/lifecycle_providers.h"
#include "core/lifecycle/portal_bus.h"
#include "core/registry/registry.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;
using testing::PrivateBus;
using testing::StandInInhibitPortal;
using Mode = StandInInhibitPortal::Mode;

class WakelockServiceTest : public ::testing::Test {
  protected:
    std::shared_ptr<WakelockService> makeService(std::chrono::milliseconds timeout = 5000ms) {
        return std::make_shared<WakelockService>(
            WakelockOptions{.busAddress = bus.address(), .callTimeout = timeout});
    }

    PrivateBus bus;
};

TEST_F(WakelockServiceTest, EnablingInhibitsIdleOnceAndDisablingClosesTheHandle) {
    StandInInhibitPortal portal(bus.address());
    auto service = makeService();

    runUntilComplete(service->setEnabled(true));
    EXPECT_TRUE(service->isEnabled());
    ASSERT_EQ(portal.inhibitCalls().size(), 1u);
    EXPECT_EQ(portal.inhibitCalls()[0].flags, 8u);
    EXPECT_EQ(portal.inhibitCalls()[0].window, "");
    EXPECT_EQ(portal.inhibitCalls()[0].reason, std::string(WakelockService::kReason));
    ASSERT_EQ(portal.openHandles().size(), 1u);
    EXPECT_EQ(service->inhibitionHandle(), portal.openHandles()[0]);

    // The same flag again asks nothing of the desktop.
    runUntilComplete(service->setEnabled(true));
    EXPECT_EQ(portal.inhibitCalls().size(), 1u);

    // Copied now, because the handle leaves openHandles once it is closed.
    const std::string handle = portal.openHandles()[0];
    runUntilComplete(service->setEnabled(false));
    EXPECT_FALSE(service->isEnabled());
    EXPECT_EQ(portal.closedHandles(), std::vector<std::string>{handle});
    EXPECT_TRUE(portal.openHandles().empty());
    EXPECT_FALSE(service->inhibitionHandle());

    runUntilComplete(service->setEnabled(false));
    // One Inhibit and one Close so far: switching off a second time sent nothing.
    EXPECT_EQ(portal.journal().size(), 2u);

    // A second cast inhibits anew.
    runUntilComplete(service->setEnabled(true));
    EXPECT_EQ(portal.inhibitCalls().size(), 2u);
    EXPECT_EQ(portal.openHandles().size(), 1u);
}

TEST_F(WakelockServiceTest, FlagsChangedWhileThePortalAnswersEndInTheLatestOne) {
    struct Case {
        const char* name;
        std::vector<bool> flags;
        std::vector<std::string> journal;  // handles as "H1", "H2"
        std::size_t openAtEnd;
    };
    const std::vector<Case> cases{
        {"on, off", {true, false}, {"Inhibit", "Close H1"}, 0},
        // The desktop is told only where the flags end up.
        {"on, off, on", {true, false, true}, {"Inhibit"}, 1},
        {"on, off, on, off", {true, false, true, false}, {"Inhibit", "Close H1"}, 0},
    };
    for (const auto& c : cases) {
        // A fresh bus and portal start the handle numbering at 1 again for each case.
        PrivateBus ownBus;
        StandInInhibitPortal portal(ownBus.address());
        // Holding the first answer keeps the first setEnabled in flight while the remaining flags
        // arrive. For "on, off" the handle comes after the flag has gone back to false and is
        // closed again; for "on, off, on" it is still wanted and stays.
        portal.setMode(Mode::hold);
        auto service =
            std::make_shared<WakelockService>(WakelockOptions{.busAddress = ownBus.address()});
        std::vector<Task<void>> calls;
        calls.push_back(service->setEnabled(c.flags[0]));
        // Waiting until the portal holds one call makes sure the later flags change during that
        // call rather than before it.
        ASSERT_TRUE(runUntil([&] { return portal.heldCount() == 1; })) << c.name;
        for (std::size_t i = 1; i < c.flags.size(); ++i) {
            calls.push_back(service->setEnabled(c.flags[i]));
        }
        // The mode changes first, so an Inhibit sent after the release would be answered instead
        // of held, which would leave the tasks waiting.
        portal.setMode(Mode::answer);
        portal.releaseHeld();
        for (auto& call : calls) {
            runUntilComplete(std::move(call));
        }
        EXPECT_EQ(service->isEnabled(), c.flags.back()) << c.name;
        std::vector<std::string> journal;
        for (std::string entry : portal.journal()) {
            // Shortens the handle to fit the table. In "Close
            // /org/freedesktop/portal/desktop/request/t1" the match is at 37; taking off the 31
            // characters of the object path leaves the first 6, and after the 10 matched
            // characters comes 1, giving "Close H1". "Inhibit" has no match and stays as it is.
            const auto at = entry.find("/request/t");
            if (at != std::string::npos) {
                entry =
                    entry.substr(0, at - std::string("/org/freedesktop/portal/desktop").size()) +
                    "H" + entry.substr(at + 10);
            }
            journal.push_back(entry);
        }
        EXPECT_EQ(journal, c.journal) << c.name;
        EXPECT_EQ(portal.openHandles().size(), c.openAtEnd) << c.name;
        EXPECT_EQ(service->inhibitionHandle().has_value(), c.openAtEnd == 1) << c.name;
    }
}

TEST_F(WakelockServiceTest, DesktopFailuresAreIgnoredAndTheFlagFollowsTheCaller) {
    struct Case {
        const char* name;
        std::optional<Mode> portal;  // absent: nobody owns the portal's name
        std::string address;         // empty: the private bus
    };
    const std::vector<Case> cases{
        {"no portal on the bus", std::nullopt, ""},
        {"portal refuses", Mode::fail, ""},
        {"portal never answers", Mode::silent, ""},
        {"no bus at all", std::nullopt, "unix:path=/nonexistent/pelora-bus"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<StandInInhibitPortal> portal;
        if (c.portal) {
            portal = std::make_unique<StandInInhibitPortal>(bus.address());
            portal->setMode(*c.portal);
        }
        // The short limit of 200 ms bounds the wait for the portal that never answers.
        auto service = std::make_shared<WakelockService>(WakelockOptions{
            .busAddress = c.address.empty() ? bus.address() : c.address, .callTimeout = 200ms});
        runUntilComplete(service->setEnabled(true));
        EXPECT_TRUE(service->isEnabled()) << c.name;
        EXPECT_FALSE(service->inhibitionHandle()) << c.name;
        runUntilComplete(service->setEnabled(false));
        EXPECT_FALSE(service->isEnabled()) << c.name;
        if (portal) {
            // No handle was given out, so switching off has nothing to close.
            EXPECT_TRUE(portal->closedHandles().empty()) << c.name;
        }
    }
}

TEST_F(WakelockServiceTest, TheRegistryReleasesTheInhibitionAtTeardown) {
    StandInInhibitPortal portal(bus.address());
    {
        // The override points the service at the private bus.
        Registry registry({wakelockOptionsProvider.overrideWithValue(
            std::make_shared<WakelockOptions>(WakelockOptions{.busAddress = bus.address()}))});
        auto service = registry.read(wakelockServiceProvider);
        runUntilComplete(service->setEnabled(true));
        ASSERT_EQ(portal.openHandles().size(), 1u);
    }
    // The portal handles the Close only when the loop turns. It drops a handle from the open ones
    // solely on a Close, so an empty list proves the call was made.
    EXPECT_TRUE(runUntil([&] { return portal.openHandles().empty(); }));
    EXPECT_EQ(portal.closedHandles().size(), 1u);
}

TEST(MobileBackgroundServiceTest, BothOperationsCompleteAtOnce) {
    Registry registry;
    auto service = registry.read(mobileBackgroundServiceProvider);
    auto start = service->start("Diffusion sur Salon");
    // Ready right after the call means the operation did not suspend.
    EXPECT_TRUE(start.isReady());
    auto stop = service->stop();
    EXPECT_TRUE(stop.isReady());
    start.takeResult();
    stop.takeResult();
}

}  // namespace
}  // namespace pelora
