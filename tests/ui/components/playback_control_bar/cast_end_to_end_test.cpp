#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>

#include "core/async/main_loop.h"
#include "support/scratch_dir.h"
#include "support/ui/pelora_program.h"
#include "support/ui/ui_test_environment.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;

// Debian's python, which python3-pyatspi installs into (another python may come first
// on PATH).
constexpr const char* kPython = "/usr/bin/python3";

bool succeeds(std::vector<std::string> args) {
    std::vector<const gchar*> argv;
    for (const auto& arg : args) {
        argv.push_back(arg.c_str());
    }
    argv.push_back(nullptr);
    gint status = 1;
    return g_spawn_sync(nullptr, const_cast<gchar**>(argv.data()), nullptr,
                        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                 G_SPAWN_STDERR_TO_DEV_NULL),
                        nullptr, nullptr, nullptr, nullptr, &status, nullptr) &&
           g_spawn_check_wait_status(status, nullptr);
}

// The real program with the stand-in receivers, driven through the accessibility tree: the
// video given on the command line is a row, pressing it casts to the selected stand-in
// (the status line says it plays there and the time runs), and the stop button stops it.
TEST(CastEndToEndTest, ARowPressedCastsToTheSelectedReceiverAndStopEndsIt) {
    if (!testing::isInPrivateNetwork()) {
        GTEST_SKIP() << "the program starts discovery: it needs a network of its own";
    }
    if (!succeeds({kPython, "-c", "import pyatspi"})) {
        GTEST_SKIP() << "python3-pyatspi is not installed";
    }
    testing::ScratchDir dir;
    const std::string video = dir.join("summer_holiday.2024.mp4");
    ASSERT_TRUE(succeeds({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                          "testsrc=size=160x120:rate=10:duration=20", "-f", "lavfi", "-i",
                          "sine=duration=20", "-c:v", "libx264", "-preset", "ultrafast", "-c:a",
                          "aac", "-shortest", video}));
    testing::PeloraProgram pelora(dir, {video},
                                  {{"NO_AT_BRIDGE", "0"}, {"PELORA_DUMMY_RECEIVERS", "1"}});

    const std::string script = std::string(PELORA_TEST_SOURCE_DIR) +
                               "/ui/components/playback_control_bar/cast_end_to_end.py";
    const std::string output = dir.join("atspi.txt");
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
    g_subprocess_launcher_set_stdout_file_path(launcher, output.c_str());
    g_subprocess_launcher_set_stderr_file_path(launcher, (output + ".err").c_str());
    GSubprocess* driver = g_subprocess_launcher_spawn(launcher, nullptr, kPython, script.c_str(),
                                                      "summer holiday 2024", nullptr);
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
    const std::string steps = testing::readText(output);
    EXPECT_TRUE(succeeded) << "driver: " << steps << testing::readText(output + ".err")
                           << "\nprogram:\n"
                           << pelora.errors();
    EXPECT_TRUE(steps.ends_with("OK\n")) << steps;
    // The session planned the stream for the stand-in before it reported playing.
    EXPECT_NE(pelora.errors().find("summer_holiday.2024"), std::string::npos) << pelora.errors();
}

}  // namespace
}  // namespace pelora
