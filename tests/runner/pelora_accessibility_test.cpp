#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/async/main_loop.h"
#include "support/scratch_dir.h"
#include "support/ui/atspi_script.h"
#include "support/ui/pelora_program.h"
#include "support/ui/status_notifier_watcher.h"
#include "support/ui/ui_test_environment.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The real program through the accessibility tree: it starts and shows the home screen,
// its compact-mode button is found by its accessible name and toggles the window size,
// and quit from the tray ends it with status 0, leaving no temporary directory.
TEST(PeloraAccessibilityTest, TheHomeScreenIsDrivenThroughTheAccessibilityTree) {
    if (!testing::isInPrivateNetwork()) {
        GTEST_SKIP() << "the program starts discovery: it needs a network of its own";
    }
    if (!testing::hasPyatspi()) {
        GTEST_SKIP() << "python3-pyatspi is not installed";
    }
    testing::ScratchDir dir;
    testing::StatusNotifierWatcher watcher;
    ASSERT_TRUE(watcher.owned());
    testing::PeloraProgram pelora(dir, {}, {{"NO_AT_BRIDGE", "0"}});

    // The loop keeps turning: the tray host here answers the program meanwhile.
    const auto driver = testing::runAtspiScript(dir, "runner/pelora_accessibility.py", {}, 90s);
    ASSERT_TRUE(driver.ended) << driver.output << driver.errors;
    EXPECT_EQ(driver.output, "OK\n");
    EXPECT_TRUE(driver.succeeded) << "driver: " << driver.errors << "\nprogram:\n"
                                  << pelora.errors();

    std::optional<std::vector<testing::StatusNotifierWatcher::MenuEntry>> menu;
    ASSERT_TRUE(runUntil(
        [&] {
            menu = watcher.menu();
            return menu && !menu->empty() && menu->back().label == "Quitter Pelora";
        },
        20s));
    const std::string root = dir.join("tmp/pelora_hls_sessions");
    ASSERT_TRUE(watcher.click(menu->back().id));
    EXPECT_EQ(pelora.waitForExit(), 0) << pelora.errors();
    EXPECT_TRUE(fs::exists(root) && fs::is_empty(root));
}

}  // namespace
}  // namespace pelora
