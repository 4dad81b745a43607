/*
 * Starts the real program as a child process and watches it from outside: through its windows, its
 * session bus name, its tray menu, its error output and the files it writes. Since everything
 * happens in another process, the tests poll with runUntil() up to a deadline before they act or
 * compare. The programs started by one test share its scratch directory, which is how a second
 * launch and the first one work on the same data. One test needs no program and checks the launch
 * argument helpers directly.
 */
#include <giomm/init.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/async/main_loop.h"
#include "runner/launch_arguments.h"
#include "support/scratch_dir.h"
#include "support/ui/pelora_program.h"
#include "support/ui/status_notifier_watcher.h"
#include "support/ui/ui_test_environment.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Gives empty text while the file does not exist yet, so it can be polled.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// xdotool prints one window id per line, so the newlines are counted. No match, or a failure to
// start xdotool, gives 0.
int visibleWindowsNamedPelora() {
    gchar* out = nullptr;
    // The anchors leave out windows whose title only contains the name.
    g_spawn_command_line_sync("xdotool search --onlyvisible --name ^Pelora$", &out, nullptr,
                              nullptr, nullptr);
    int count = 0;
    for (const char* c = out; c != nullptr && *c != '\0'; ++c) {
        count += *c == '\n';
    }
    g_free(out);
    return count;
}

TEST(LaunchArguments, BecomeAbsolutePathsOptionsStayAndEmptyOnesGo) {
    // Needed before Glib::wrap() can make a C++ object from a GFile.
    Gio::init();
    // Resolves against a fixed directory, so the result does not depend on where the test runs.
    const auto fileFor = [](const std::string& argument) {
        return Glib::wrap(
            g_file_new_for_commandline_arg_and_cwd(argument.c_str(), "/home/u/videos"));
    };
    // The program name and the empty argument vanish, the option is kept as it is, "%20" in the
    // file URI becomes a space, and "../z.webm" climbs from /home/u/videos to /home/u/z.webm.
    EXPECT_EQ(processLaunchArguments({"pelora", "a b.mkv", "", "--new-window", "/x/y.mp4",
                                      "file:///x/e%20f.mkv", "../z.webm"},
                                     fileFor),
              (std::vector<std::string>{"/home/u/videos/a b.mkv", "--new-window", "/x/y.mp4",
                                        "/x/e f.mkv", "/home/u/z.webm"}));
    EXPECT_EQ(forwardedFiles({"--new-window", "/x/y.mp4", "-v"}),
              (std::vector<std::string>{"/x/y.mp4"}));
}

class PeloraRunnerTest : public ::testing::Test {
  protected:
    // A skip in SetUp keeps the test body from running, so no program is started.
    void SetUp() override {
        if (!testing::isInPrivateNetwork()) {
            GTEST_SKIP() << "the program starts discovery: it needs a network of its own";
        }
    }
    // Runs before dir_ is destroyed, so events still queued are handled while the directory
    // exists.
    void TearDown() override { drainPendingEvents(); }

    // Made anew for each test, so no playlist or session carries over from another.
    testing::ScratchDir dir_;
};

TEST_F(PeloraRunnerTest, ASecondLaunchHandsItsFilesToTheFirstWindowAndEnds) {
    testing::PeloraProgram first(dir_);
    // The second launch must find this name owned, or it would become the first instance itself.
    ASSERT_TRUE(runUntil([] { return testing::sessionBusHasOwner("net.quenlo.pelora"); }, 20s))
        << first.errors();
    ASSERT_TRUE(runUntil([] { return visibleWindowsNamedPelora() == 1; }, 10s));
    dir_.writeFile("one film.mkv");
    dir_.writeFile("two film.mp4");

    // Covers a relative name, an encoded file URI and an option. The last argument is the working
    // directory against which "one film.mkv" is resolved.
    testing::PeloraProgram second(
        dir_, {"one film.mkv", "file://" + dir_.join("two%20film.mp4"), "--new-window"}, {},
        dir_.path());
    EXPECT_EQ(second.waitForExit(10s), 0) << second.errors();

    const std::string playlist = dir_.join("data/net.quenlo.pelora/playlist.json");
    // The second process may end before the first has saved its list, so the file is polled for
    // the later of the two names.
    ASSERT_TRUE(
        runUntil([&] { return readFile(playlist).find("two film.mp4") != std::string::npos; }, 20s))
        << first.errors();
    const std::string saved = readFile(playlist);
    // The quotation marks make the match cover the whole path as a JSON string.
    const auto one = saved.find("\"" + dir_.join("one film.mkv") + "\"");
    const auto two = saved.find("\"" + dir_.join("two film.mp4") + "\"");
    EXPECT_NE(one, std::string::npos) << saved;
    EXPECT_NE(two, std::string::npos) << saved;
    // Relies on the two checks above: a missing second name would be npos, the largest value, and
    // would pass this comparison.
    EXPECT_LT(one, two) << "in the order given";
    EXPECT_EQ(visibleWindowsNamedPelora(), 1) << "no second window";

    first.signal(SIGTERM);
    EXPECT_EQ(first.waitForExit(), 0) << first.errors();
}

TEST_F(PeloraRunnerTest, TheTrayMenuIsReadAndDrivenOverTheBusAndQuitEndsTheProgram) {
    // Created before the program, so that a tray host is already there when it starts.
    testing::StatusNotifierWatcher watcher;
    ASSERT_TRUE(watcher.owned());
    testing::PeloraProgram pelora(dir_);
    ASSERT_TRUE(runUntil([&] { return watcher.hasItem(); }, 20s)) << pelora.errors();
    std::optional<std::vector<testing::StatusNotifierWatcher::MenuEntry>> menu;
    // Asked again until all entries are there; the exact size also keeps the indexing in the loop
    // below within bounds.
    ASSERT_TRUE(runUntil(
        [&] {
            menu = watcher.menu();
            return menu && menu->size() == 8;
        },
        10s));
    // The positions matter further down, where entries are clicked by index: 0 shows or hides, 2
    // plays or pauses, 3 stops and 7 quits.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"standard", "Afficher / Masquer Pelora"},
        {"separator", ""},
        {"standard", "Lecture / Pause"},
        {"standard", "Arrêter la diffusion"},
        {"separator", ""},
        {"standard", "Basculer en mode compact"},
        {"separator", ""},
        {"standard", "Quitter Pelora"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*menu)[i].type, expected[i].first) << i;
        EXPECT_EQ((*menu)[i].label, expected[i].second) << i;
        EXPECT_TRUE((*menu)[i].enabled) << i;
    }
    const std::string root = dir_.join("tmp/pelora_hls_sessions");
    // The first click hides the window only if it is already showing.
    ASSERT_TRUE(runUntil([] { return visibleWindowsNamedPelora() == 1; }, 10s));

    ASSERT_TRUE(watcher.click((*menu)[0].id));
    EXPECT_TRUE(runUntil([] { return visibleWindowsNamedPelora() == 0; }, 5s)) << "hidden";
    ASSERT_TRUE(watcher.click((*menu)[0].id));
    EXPECT_TRUE(runUntil([] { return visibleWindowsNamedPelora() == 1; }, 5s)) << "back";

    // Hidden to the tray, the window comes back with a later launch, even one with only
    // options.
    ASSERT_TRUE(watcher.click((*menu)[0].id));
    // Wait for the window to be gone, or the check for its return would pass at once.
    ASSERT_TRUE(runUntil([] { return visibleWindowsNamedPelora() == 0; }, 5s));
    testing::PeloraProgram again(dir_, {"--new-window"});
    EXPECT_EQ(again.waitForExit(10s), 0) << again.errors();
    EXPECT_TRUE(runUntil([] { return visibleWindowsNamedPelora() == 1; }, 5s)) << "raised";
    // The option must not have been taken for a file; having no playlist at all is fine too.
    EXPECT_FALSE(
        fs::exists(dir_.join("data/net.quenlo.pelora/playlist.json")) &&
        testing::readText(dir_.join("data/net.quenlo.pelora/playlist.json")).find("new-window") !=
            std::string::npos);
    // Nothing is cast: play/pause and stop change nothing, and the program goes on.
    ASSERT_TRUE(watcher.click((*menu)[2].id));
    ASSERT_TRUE(watcher.click((*menu)[3].id));

    // The program creates this directory itself, so the test waits for it before planting a
    // session inside.
    ASSERT_TRUE(runUntil([&] { return fs::exists(root); }, 10s));
    fs::create_directories(root + "/cafebabe");
    dir_.writeFile("tmp/pelora_hls_sessions/cafebabe/index.m3u8");
    ASSERT_TRUE(watcher.click((*menu)[7].id));
    EXPECT_EQ(pelora.waitForExit(), 0) << pelora.errors();
    // Only the content goes: is_empty() throws if the root itself no longer exists.
    EXPECT_TRUE(fs::is_empty(root)) << "no temporary directory left";
}

TEST_F(PeloraRunnerTest, WithoutASessionBusItRunsAsItsOwnInstanceAndSaysWhy) {
    // The address names a socket that does not exist in the scratch directory, so connecting to
    // the bus fails.
    testing::PeloraProgram pelora(
        dir_, {}, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_.join("no-bus")}});
    ASSERT_TRUE(runUntil(
        [&] { return pelora.errors().find("Pas de bus de session") != std::string::npos; }, 20s))
        << pelora.errors();
    EXPECT_TRUE(runUntil([] { return visibleWindowsNamedPelora() >= 1; }, 10s));
    // An interrupt must end the program with status 0, just as SIGTERM does in the second launch
    // test.
    pelora.signal(SIGINT);
    EXPECT_EQ(pelora.waitForExit(), 0) << pelora.errors();
}

}  // namespace
}  // namespace pelora
