#include <gio/gio.h>
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "core/async/main_loop.h"
#include "support/scratch_dir.h"
#include "support/ui/pelora_program.h"
#include "support/ui/ui_test_environment.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;

// Debian's python, which python3-pyatspi installs into.
constexpr const char* kPython = "/usr/bin/python3";

bool hasPyatspi() {
    gint status = 1;
    const gchar* argv[] = {kPython, "-c", "import pyatspi", nullptr};
    return g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDERR_TO_DEV_NULL,
                        nullptr, nullptr, nullptr, nullptr, &status, nullptr) &&
           g_spawn_check_wait_status(status, nullptr);
}

// The real program: the settings page opens from the gear, French picked in its language
// list re-labels the page and the home screen at once.
TEST(SettingsAccessibilityTest, PickingFrenchRelabelsThePageAndTheHomeScreenAtOnce) {
    if (!testing::isInPrivateNetwork()) {
        GTEST_SKIP() << "the program starts discovery: it needs a network of its own";
    }
    if (!hasPyatspi()) {
        GTEST_SKIP() << "python3-pyatspi is not installed";
    }
    testing::ScratchDir dir;
    testing::PeloraProgram pelora(dir, {}, {{"NO_AT_BRIDGE", "0"}, {"LANGUAGE", "en"}});

    const std::string source = PELORA_TEST_SOURCE_DIR;
    const std::string script = source + "/ui/screens/settings/settings_accessibility.py";
    const std::string catalogue = source + "/../src/l10n/catalogue";
    const std::string output = dir.join("atspi.txt");
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
    g_subprocess_launcher_set_stdout_file_path(launcher, output.c_str());
    g_subprocess_launcher_set_stderr_file_path(launcher, (output + ".err").c_str());
    GSubprocess* driver = g_subprocess_launcher_spawn(launcher, nullptr, kPython, script.c_str(),
                                                      catalogue.c_str(), nullptr);
    g_object_unref(launcher);
    ASSERT_NE(driver, nullptr);
    bool driven = false;
    g_subprocess_wait_async(
        driver, nullptr,
        [](GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; }, &driven);
    ASSERT_TRUE(runUntil([&] { return driven; }, 120s));
    const bool succeeded =
        g_subprocess_get_if_exited(driver) && g_subprocess_get_exit_status(driver) == 0;
    g_object_unref(driver);
    EXPECT_EQ(testing::readText(output), "OK\n");
    EXPECT_TRUE(succeeded) << "driver: " << testing::readText(output + ".err") << "\nprogram:\n"
                           << pelora.errors();
    pelora.signal(SIGTERM);
    EXPECT_EQ(pelora.waitForExit(), 0) << pelora.errors();
}

}  // namespace
}  // namespace pelora
