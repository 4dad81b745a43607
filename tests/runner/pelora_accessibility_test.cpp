#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/async/main_loop.h"
#include "support/scratch_dir.h"
#include "support/ui/pelora_program.h"
#include "support/ui/status_notifier_watcher.h"
#include "support/ui/ui_test_environment.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Debian's python, which python3-pyatspi installs into (another python may come first
// on PATH).
constexpr const char* kPython = "/usr/bin/python3";

bool hasPyatspi() {
    gint status = 1;
    const gchar* argv[] = {kPython, "-c", "import pyatspi", nullptr};
    return g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDERR_TO_DEV_NULL,
                        nullptr, nullptr, nullptr, nullptr, &status, nullptr) &&
           g_spawn_check_wait_status(status, nullptr);
}

// The real program through the accessibility tree: it starts and shows the home screen,
// its compact-mode button is found by its accessible name and toggles the window size,
// and quit from the tray ends it with status 0, leaving no temporary directory.
TEST(PeloraAccessibilityTest, TheHomeScreenIsDrivenThroughTheAccessibilityTree) {
    if (!testing::isInPrivateNetwork()) {
        GTEST_SKIP() << "the program starts discovery: it needs a network of its own";
    }
    if (!hasPyatspi()) {
        GTEST_SKIP() << "python3-pyatspi is not installed";
    }
    testing::ScratchDir dir;
    testing::StatusNotifierWatcher watcher;
    ASSERT_TRUE(watcher.owned());
    testing::PeloraProgram pelora(dir, {}, {{"NO_AT_BRIDGE", "0"}});

    const std::string script =
        std::string(PELORA_TEST_SOURCE_DIR) + "/runner/pelora_accessibility.py";
    const std::string output = dir.join("atspi.txt");
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
    g_subprocess_launcher_set_stdout_file_path(launcher, output.c_str());
    g_subprocess_launcher_set_stderr_file_path(launcher, (output + ".err").c_str());
    GSubprocess* driver =
        g_subprocess_launcher_spawn(launcher, nullptr, kPython, script.c_str(), nullptr);
    g_object_unref(launcher);
    ASSERT_NE(driver, nullptr);
    bool driven = false;
    g_subprocess_wait_async(
        driver, nullptr,
        [](GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; }, &driven);
    // The loop keeps turning: the tray host here answers the program meanwhile.
    ASSERT_TRUE(runUntil([&] { return driven; }, 90s));
    const bool succeeded =
        g_subprocess_get_if_exited(driver) && g_subprocess_get_exit_status(driver) == 0;
    g_object_unref(driver);
    EXPECT_EQ(testing::readText(output), "OK\n");
    EXPECT_TRUE(succeeded) << "driver: " << testing::readText(output + ".err") << "\nprogram:\n"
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
