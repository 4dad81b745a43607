#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>

#include "support/scratch_dir.h"
#include "support/ui/atspi_script.h"
#include "support/ui/pelora_program.h"
#include "support/ui/ui_test_environment.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;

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
    if (!testing::hasPyatspi()) {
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

    const auto driver =
        testing::runAtspiScript(dir, "ui/components/playback_control_bar/cast_end_to_end.py",
                                {"summer holiday 2024"}, 120s);
    ASSERT_TRUE(driver.ended) << driver.output << driver.errors;
    EXPECT_TRUE(driver.succeeded) << "driver: " << driver.output << driver.errors << "\nprogram:\n"
                                  << pelora.errors();
    EXPECT_TRUE(driver.output.ends_with("OK\n")) << driver.output;
    // The session planned the stream for the stand-in before it reported playing.
    EXPECT_NE(pelora.errors().find("summer_holiday.2024"), std::string::npos) << pelora.errors();
}

}  // namespace
}  // namespace pelora
