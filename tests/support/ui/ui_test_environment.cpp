// Every UI test process runs in a world of its own: a private network namespace (so
// discovery and the HTTP server stay off the machine's network), its own X server, its
// own session bus and a scratch home. The test binary sets that world up around itself:
// the first run of main() starts the X server and runs the binary again under
// dbus-run-session with the prepared environment, waits for it and tears everything down.
#include "support/ui/ui_test_environment.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern "C" {
// For the UI test binaries themselves (the programs they start do not read it): leak
// stacks walk GLib's frames, which have no frame pointers, so that the suppression of
// GLib's dropped quark table (allocated by its library constructor) matches.
const char* __lsan_default_options() {
    return "fast_unwind_on_malloc=0";
}
}

namespace pelora::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInsideVariable = "PELORA_UI_ENVIRONMENT";

// Starts a child that dies with this process (ctest's time limit kills only the parent).
// With ownGroup the child leads a process group of its own, so that everything it starts
// can be ended together.
pid_t spawnTied(const std::vector<std::string>& args, int keepFd = -1, bool ownGroup = false) {
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    if (ownGroup) {
        setpgid(0, 0);
    }
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) {
        _exit(127);
    }
    if (keepFd >= 0) {
        fcntl(keepFd, F_SETFD, 0);
    }
    std::vector<char*> argv;
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

int waitStatus(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A network namespace with only a loopback interface, up. Needs root, which CI has; a
// run without it keeps the machine's network, and isInPrivateNetwork() says so.
bool enterPrivateNetwork() {
    if (unshare(CLONE_NEWNET) != 0) {
        return false;
    }
    return waitStatus(spawnTied({"ip", "link", "set", "lo", "up"})) == 0;
}

// Xvfb picks a free display itself and writes its number to the descriptor once it
// accepts connections. Parallel test processes, each in a network namespace of its own,
// may all get display 0 and replace one another's socket file; the abstract socket,
// which X clients try first, belongs to this namespace alone, so the programs a test
// starts reach its own server. The socket file serves a test that enters another
// namespace.
std::optional<std::pair<pid_t, std::string>> startXvfb() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    const pid_t pid =
        spawnTied({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24",
                   "-nolisten", "tcp", "-listen", "local", "-listen", "unix", "-noreset"},
                  fds[1]);
    close(fds[1]);
    std::string number;
    pollfd readable{fds[0], POLLIN, 0};
    while (poll(&readable, 1, 10000) > 0) {
        char c = 0;
        if (read(fds[0], &c, 1) != 1 || c == '\n') {
            break;
        }
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        kill(pid, SIGTERM);
        waitStatus(pid);
        return std::nullopt;
    }
    return std::make_pair(pid, ":" + number);
}

void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

bool listsTestsOnly(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool isInPrivateNetwork() {
    const char* value = std::getenv("PELORA_UI_PRIVATE_NETWORK");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

std::string scratchHome() {
    const char* home = std::getenv("HOME");
    return home != nullptr ? home : "";
}

void enterUiTestEnvironment(int argc, char** argv) {
    if (std::getenv(kInsideVariable) != nullptr || listsTestsOnly(argc, argv)) {
        return;
    }
    char pattern[] = "/tmp/pelora-ui-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    const fs::path root = pattern;
    const bool privateNetwork = enterPrivateNetwork();
    if (!privateNetwork) {
        std::fprintf(stderr, "UI tests: no private network namespace (not root?)\n");
    }
    // Xvfb compiles its keymap through files that servers starting at the same moment
    // can trip over ("Failed to compile keymap"); another start then succeeds.
    auto xvfb = startXvfb();
    for (int attempt = 1; !xvfb && attempt < 5; ++attempt) {
        usleep(50000 * attempt);
        xvfb = startXvfb();
    }
    if (!xvfb) {
        std::fprintf(stderr, "UI tests: Xvfb did not start\n");
        fs::remove_all(root);
        std::exit(1);
    }

    const fs::path runtime = root / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    // Animations off: every transition ends at once, so a test never waits for one.
    writeText(root / "config/gtk-3.0/settings.ini", "[Settings]\ngtk-enable-animations=false\n");
    const std::vector<std::pair<const char*, std::string>> variables = {
        {kInsideVariable, "1"},
        {"PELORA_UI_PRIVATE_NETWORK", privateNetwork ? "1" : "0"},
        {"DISPLAY", xvfb->second},
        {"GDK_BACKEND", "x11"},
        {"HOME", root / "home"},
        {"TMPDIR", root / "tmp"},
        {"XDG_CONFIG_HOME", root / "config"},
        {"XDG_DATA_HOME", root / "data"},
        {"XDG_CACHE_HOME", root / "cache"},
        {"XDG_STATE_HOME", root / "state"},
        {"XDG_RUNTIME_DIR", runtime},
        {"GSETTINGS_BACKEND", "memory"},
        // A GTK critical is a fault of the code under test.
        {"G_DEBUG", "gc-friendly,fatal-criticals"},
        // Widget tests need no accessibility bus; the end-to-end tests turn it back on
        // for the program they start.
        {"NO_AT_BRIDGE", "1"},
        // Avahi is out of reach: discovery finds nothing and touches no real network.
        {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (root / "no-system-bus").string()},
        {"LANG", "C.UTF-8"},
        {"LSAN_OPTIONS", std::string("suppressions=") + PELORA_TEST_SOURCE_DIR +
                             "/support/ui/lsan_suppressions.txt:print_suppressions=0"},
    };
    for (const auto& [name, value] : variables) {
        setenv(name, value.c_str(), 1);
    }
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "WAYLAND_DISPLAY",
                             "DBUS_SESSION_BUS_ADDRESS", "GTK_USE_PORTAL", "PELORA_LOG"}) {
        unsetenv(name);
    }
    for (const char* dir : {"home", "tmp", "data", "cache", "state"}) {
        fs::create_directories(root / dir);
    }

    // dbus-run-session runs the program by path: /proc/self/exe would be its own.
    const std::string self = fs::read_symlink("/proc/self/exe");
    std::vector<std::string> args = {"dbus-run-session", "--", self};
    args.insert(args.end(), argv + 1, argv + argc);
    const pid_t session = spawnTied(args, -1, true);
    const int status = waitStatus(session);
    // A service the session bus started on demand outlives the bus and keeps our output
    // open, and ctest waits for that output to close: end whatever is left of the tree.
    kill(-session, SIGKILL);
    kill(xvfb->first, SIGTERM);
    waitStatus(xvfb->first);
    std::error_code ignored;
    fs::remove_all(root, ignored);
    std::exit(status);
}

}  // namespace pelora::testing
