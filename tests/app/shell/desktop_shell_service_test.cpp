/*
 * Runs DesktopShellService against an in-memory window and tray and compares the calls they record
 * with the expected sequence. The service's actions are callbacks that append to actions_, and a
 * finished action leaves next to its name the number of window calls made by then, so a test can
 * check order across the two lists. Tests run the main loop until a task ends or a condition
 * holds, and clear both lists when only what follows matters.
 */
#include "app/shell/desktop_shell_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/fake_shell.h"
#include "core/async/main_loop.h"
#include "core/async/timer.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

class DesktopShellServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Only cleanup takes time, 30 ms, which leaves room for a second request to arrive during
        // the shutdown and shows whether the service waits for its end.
        shell_ = std::make_shared<DesktopShellService>(
            window_, tray_,
            DesktopShellCallbacks{
                .playPause = [this] { return record("playPause"); },
                .stop = [this] { return record("stop"); },
                .toggleCompactMode = [this] { return record("toggleCompact"); },
                .cleanup = [this] { return record("cleanup", 30ms); },
                .isCasting = [this] { return casting_; },
                .autoIntegrate = [this] { return record("integrate"); },
            },
            "/icons/tray_icon.png");
    }
    void TearDown() override { drainPendingEvents(); }

    // Taken by value, the name lives in the coroutine's own frame and survives the wait; a
    // reference could outlive its string.
    Task<void> record(std::string what, std::chrono::milliseconds takes = 0ms) {
        if (takes > 0ms) {
            co_await delay(takes);
        }
        actions_.push_back(what);
        // What the window had been asked when the action ended.
        actions_.push_back("window: " + std::to_string(window_.calls.size()));
    }

    // Declared before shell_, the window and tray are destroyed after the fixture's pointer to the
    // service that uses them.
    testing::FakeWindowManager window_;
    testing::FakeTray tray_;
    std::shared_ptr<DesktopShellService> shell_;
    std::vector<std::string> actions_;
    bool casting_ = false;
};

TEST_F(DesktopShellServiceTest, SetsTheWindowUpBeforeTheFirstFrame) {
    DesktopShellService::ensureWindowInitialized(window_);
    EXPECT_EQ(window_.calls, (Calls{"options", "preventClose", "show", "focus"}));
    EXPECT_EQ(window_.applied.width, 780);
    EXPECT_EQ(window_.applied.height, 620);
    EXPECT_EQ(window_.applied.minimumWidth, 460);
    EXPECT_EQ(window_.applied.minimumHeight, 420);
    EXPECT_EQ(window_.applied.background, 0xFF0B0E14u);
    EXPECT_EQ(window_.applied.title, "Pelora");
    EXPECT_TRUE(window_.applied.centred);
}

TEST_F(DesktopShellServiceTest, AttachInstallsTheTrayMenuOnceAndStartsTheIntegration) {
    runUntilComplete(shell_->attach());
    runUntilComplete(shell_->attach());
    EXPECT_EQ(tray_.icon, "/icons/tray_icon.png");
    using Type = TrayMenuItem::Type;
    const std::vector<TrayMenuItem> expected = {
        {"show_hide", Type::normal, "Afficher / Masquer Pelora", true},
        {"", Type::separator, "", true},
        {"play_pause", Type::normal, "Lecture / Pause", true},
        {"stop", Type::normal, "Arrêter la diffusion", true},
        {"", Type::separator, "", true},
        {"compact", Type::normal, "Basculer en mode compact", true},
        {"", Type::separator, "", true},
        {"quit", Type::normal, "Quitter Pelora", true},
    };
    EXPECT_EQ(tray_.menu, expected);
    runUntil([&] { return !actions_.empty(); });
    // The fake tray replaces its menu on a second call, so the menu cannot show a repeat; this
    // count does.
    EXPECT_EQ(std::count(actions_.begin(), actions_.end(), "integrate"), 1);
}

TEST_F(DesktopShellServiceTest, AFailingTrayLeavesTheProgramWithoutOne) {
    tray_.failIcon = true;
    runUntilComplete(shell_->attach());
    // setIcon() threw, and the empty menu shows that the service did not go on to set one.
    EXPECT_TRUE(tray_.menu.empty());
    EXPECT_TRUE(shell_->attached());
    window_.requestClose();
    runUntil([&] { return window_.destroyed; });
    EXPECT_TRUE(window_.destroyed) << "the window's listener is in place all the same";
}

TEST_F(DesktopShellServiceTest, TrayEntriesRunTheirActions) {
    runUntilComplete(shell_->attach());
    // Set directly, so that nothing is recorded. The first show_hide then hides the window, and
    // the second, finding it hidden, shows and focuses it; the order of the cases matters.
    window_.visible = true;
    struct Case {
        const char* key;
        Calls window;
        std::vector<std::string> actions;
    };
    const std::vector<Case> cases = {
        {"show_hide", {"hide"}, {}},        {"show_hide", {"show", "focus"}, {}},
        {"play_pause", {}, {"playPause"}},  {"stop", {}, {"stop"}},
        {"compact", {}, {"toggleCompact"}}, {"unknown", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        window_.calls.clear();
        actions_.clear();
        runUntilComplete(shell_->onTrayMenuItemClick(c.key));
        EXPECT_EQ(window_.calls, c.window);
        std::vector<std::string> names;
        for (const auto& a : actions_) {
            if (a.rfind("window: ", 0) != 0) {
                names.push_back(a);
            }
        }
        EXPECT_EQ(names, c.actions);
    }
}

TEST_F(DesktopShellServiceTest, QuitAwaitsTheShutdownThenClosesTheWindowForGood) {
    runUntilComplete(shell_->attach());
    window_.calls.clear();
    actions_.clear();
    tray_.click("quit");
    // The second click comes while the first one's cleanup may still be running; it must add
    // neither a cleanup nor a second destroy.
    tray_.click("quit");
    ASSERT_TRUE(runUntil([&] { return window_.destroyed; }));
    EXPECT_EQ(actions_, (std::vector<std::string>{"cleanup", "window: 0"}))
        << "the window is left alone until the shutdown sequence has ended, and once";
    EXPECT_EQ(window_.calls, (Calls{"allowClose", "destroy"}));
}

TEST_F(DesktopShellServiceTest, ClosingTheWindowDependsOnCastingAndOnATrayHost) {
    struct Case {
        const char* name;
        bool casting;
        bool trayHost;
        Calls window;
    };
    for (const Case& c : {Case{"casting, tray", true, true, {"hide"}},
                          Case{"casting, no tray", true, false, {"minimize"}},
                          Case{"idle", false, true, {"allowClose", "destroy"}}}) {
        SCOPED_TRACE(c.name);
        // Each case gets a new service, while the window, tray and lists are the fixture's own and
        // have to be reset by hand.
        SetUp();
        runUntilComplete(shell_->attach());
        window_.calls.clear();
        actions_.clear();
        window_.destroyed = false;
        // Read through the isCasting callback, so a value set after the service was built still
        // counts.
        casting_ = c.casting;
        tray_.host = c.trayHost;
        window_.requestClose();
        runUntil([&] { return window_.calls.size() >= c.window.size(); }, 2s);
        EXPECT_EQ(window_.calls, c.window);
        EXPECT_EQ(actions_.empty(), c.casting) << "casting goes on; idle, the program shuts down";
    }
}

TEST_F(DesktopShellServiceTest, CompactModeSizesAndStacksTheWindowAndIgnoresFailures) {
    runUntilComplete(shell_->setCompactMode(true));
    runUntilComplete(shell_->setCompactMode(false));
    EXPECT_EQ(window_.calls, (Calls{"size 480x480", "above", "size 780x620", "notAbove"}));
    window_.calls.clear();
    window_.failResize = true;
    // The fake throws before it records the size, so "above" alone proves that the stacking is
    // still applied after a failed resize.
    runUntilComplete(shell_->setCompactMode(true));
    EXPECT_EQ(window_.calls, (Calls{"above"}));
}

TEST_F(DesktopShellServiceTest, DisposeRemovesTheListenersAndTheTrayIcon) {
    runUntilComplete(shell_->attach());
    shell_->dispose();
    EXPECT_TRUE(tray_.destroyed);
    window_.requestClose();
    tray_.click("quit");
    drainPendingEvents();
    // The calls were not cleared after attach(), so this also requires that attach() itself asks
    // nothing of the window.
    EXPECT_TRUE(window_.calls.empty());
    EXPECT_EQ(std::count(actions_.begin(), actions_.end(), "cleanup"), 0);
}

}  // namespace
}  // namespace pelora
