/*
 * Tests the built executable from outside, as a child process whose temporary files, data and bus
 * addresses are redirected through its environment. The tests plant files in the temporary root,
 * launch the program, wait for the root to be emptied, plant more, and then ask it to quit by
 * signal or over the session bus. Success is an exit status of 0 together with an empty root.
 * Nothing is shared with the child in memory, so progress is seen only by polling the file system,
 * the bus and the process state.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/lifecycle/portal_bus.h"
#include "features/discovery/network_namespace.h"
#include "support/scratch_dir.h"
#include "support/ui/ui_test_environment.h"

namespace pelora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the real `pelora` executable with a private temporary and data directory, on the
// given session bus or on none.
class PeloraProcess {
  public:
    // The environment is a copy, so the test's own variables stay as they are. Each
    // g_environ_setenv call may reallocate the list, which is why its result replaces env. Without
    // a session bus, the address names a socket path in the scratch directory where nothing
    // listens; the system bus always gets that address.
    explicit PeloraProcess(const testing::ScratchDir& dir, const std::string& sessionBus = {}) {
        const std::string binary = std::string(PELORA_BINARY_DIR) + "/pelora";
        const std::string noBus = "unix:path=" + dir.join("no-bus");
        gchar** env = g_get_environ();
        env = g_environ_setenv(env, "TMPDIR", dir.path().c_str(), TRUE);
        env = g_environ_setenv(env, "XDG_DATA_HOME", dir.join("data").c_str(), TRUE);
        env = g_environ_setenv(env, "DBUS_SESSION_BUS_ADDRESS",
                               (sessionBus.empty() ? noBus : sessionBus).c_str(), TRUE);
        env = g_environ_setenv(env, "DBUS_SYSTEM_BUS_ADDRESS", noBus.c_str(), TRUE);
        gchar* argv[] = {const_cast<gchar*>(binary.c_str()), nullptr};
        GError* error = nullptr;
        // G_SPAWN_DO_NOT_REAP_CHILD keeps the program a direct child whose status waitpid can
        // collect; otherwise GLib would not leave it to the caller.
        started_ = g_spawn_async(nullptr, argv, env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                                 &pid_, &error);
        if (error) {
            message_ = error->message;
            g_error_free(error);
        }
        g_strfreev(env);
    }
    // Ends a child that is still running when a test fails or times out, and waits for it so no
    // zombie remains. Once the child has been reaped its pid may belong to another process, so it
    // must not be signalled.
    ~PeloraProcess() {
        if (started_ && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    bool started() const { return started_; }
    const std::string& message() const { return message_; }

    // The exit status after the signal, or -1 when it did not end in time.
    int stopWith(int signal, std::chrono::milliseconds limit = 10s) {
        kill(pid_, signal);
        return waitForExit(limit);
    }

    // The exit status, or -1 when it did not end in time.
    int waitForExit(std::chrono::milliseconds limit = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            // With WNOHANG the call returns 0 while the child still runs, so the loop can keep to
            // its deadline.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                // A death by signal is reported as 128 plus its number, as shells do: an unhandled
                // SIGTERM, 15, gives 143. An expected 0 therefore proves that the program handled
                // the signal and exited by itself.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

  private:
    GPid pid_ = 0;
    bool started_ = false;
    bool reaped_ = false;
    std::string message_;
};

// Tests the condition before the clock, so it is evaluated at least once, even with a limit of
// zero.
bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The parameter is the number of the signal that ends the program.
class PeloraProcessTest : public ::testing::TestWithParam<int> {};

TEST_P(PeloraProcessTest, EmptiesTheTemporaryRootAtStartAndExitsCleanlyOnSignal) {
    testing::ScratchDir dir;
    const std::string root = dir.join("pelora_hls_sessions");
    fs::create_directories(root + "/deadbeef");
    dir.writeFile("pelora_hls_sessions/deadbeef/seg_00000.ts");
    dir.writeFile("pelora_hls_sessions/sub_12345678.vtt");

    PeloraProcess pelora(dir);
    ASSERT_TRUE(pelora.started()) << pelora.message();
    EXPECT_TRUE(waitFor([&] { return fs::is_empty(root); })) << "left-overs are purged at start";
    struct stat st {};
    ASSERT_EQ(stat(root.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission and special bits. The test made this
    // directory with default permissions, so owner-only access has to come from the program.
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // What a conversion might have left while running is gone after the shutdown.
    fs::create_directories(root + "/cafebabe");
    dir.writeFile("pelora_hls_sessions/cafebabe/index.m3u8");
    EXPECT_EQ(pelora.stopWith(GetParam()), 0);
    EXPECT_TRUE(fs::is_empty(root));
}

// On a session bus, inside a network namespace of its own (the player brings up
// discovery): the desktop's media controls find the player, and their Quit shuts down.
TEST(PeloraProcessOnBusTest, QuitFromTheMediaControlsShutsDownCleanly) {
    // The UI test process has a network of its own already; elsewhere the test makes one.
    std::optional<testing::NetworkNamespace> ns;
    // Declared after ns, so the namespace is left before it is destroyed. The bus and the program
    // start later and therefore run inside it.
    std::optional<testing::EnterNamespace> enter;
    if (!testing::isInPrivateNetwork()) {
        ns.emplace("q");
        enter.emplace(*ns);
    }
    testing::PrivateBus bus;
    testing::ScratchDir dir;
    const std::string root = dir.join("pelora_hls_sessions");

    PeloraProcess pelora(dir, bus.address());
    ASSERT_TRUE(pelora.started()) << pelora.message();
    // Puts the common gdbus arguments in front of the given ones; args is a copy, so the insertion
    // stays local.
    const auto busCall = [&](std::vector<std::string> args, std::string* output = nullptr) {
        args.insert(args.begin(), {"gdbus", "call", "--address", bus.address()});
        return testing::runCommand(args, {}, output);
    };
    EXPECT_TRUE(waitFor([&] {
        std::string owned;
        busCall({"--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                 "--method", "org.freedesktop.DBus.NameHasOwner", "org.mpris.MediaPlayer2.pelora"},
                &owned);
        // gdbus prints the reply as a tuple such as (true,), so the word is searched for instead
        // of comparing the whole output.
        return owned.find("true") != std::string::npos;
    })) << "the player appears on the bus";
    // The root does not exist before the launch here, and is_empty throws on a missing path, so
    // existence is tested first. Waiting also keeps the startup purge from removing the files
    // planted next.
    EXPECT_TRUE(waitFor([&] { return fs::exists(root) && fs::is_empty(root); }));

    fs::create_directories(root + "/cafebabe");
    dir.writeFile("pelora_hls_sessions/cafebabe/index.m3u8");
    EXPECT_TRUE(busCall({"--dest", "org.mpris.MediaPlayer2.pelora", "--object-path",
                         "/org/mpris/MediaPlayer2", "--method", "org.mpris.MediaPlayer2.Quit"}));
    EXPECT_EQ(pelora.waitForExit(), 0);
    EXPECT_TRUE(fs::is_empty(root));
}

INSTANTIATE_TEST_SUITE_P(Signals, PeloraProcessTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) {
                             // Names the cases after their signals; by default they would be
                             // numbered 0 and 1.
                             return info.param == SIGINT ? "Sigint" : "Sigterm";
                         });

}  // namespace
}  // namespace pelora
