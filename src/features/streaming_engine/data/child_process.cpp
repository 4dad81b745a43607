#include "features/streaming_engine/data/child_process.h"

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/async/errors.h"
#include "core/async/gerror_translation.h"
#include "core/async/gio_awaiter.h"
#include "core/async/timer.h"
#include "core/utils/glib_string.h"

namespace pelora {
namespace {

// Runs in the forked child before exec: only async-signal-safe calls here.
void prepareChild(gpointer parentPid) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before prctl took effect.
    if (getppid() != static_cast<pid_t>(GPOINTER_TO_INT(parentPid))) {
        _exit(127);
    }
}

GObjectPtr<GSubprocess> spawn(const std::vector<std::string>& argv,
                              const ChildProcess::Environment& environment,
                              GSubprocessFlags flags) {
    if (argv.empty()) {
        throw FileError("Aucun programme à lancer");
    }
    auto launcher = GObjectPtr<GSubprocessLauncher>::adopt(g_subprocess_launcher_new(flags));
    for (const auto& [name, value] : environment) {
        g_subprocess_launcher_setenv(launcher.get(), name.c_str(), value.c_str(), TRUE);
    }
    g_subprocess_launcher_set_child_setup(launcher.get(), prepareChild,
                                          GINT_TO_POINTER(static_cast<int>(getpid())), nullptr);
    std::vector<const char*> raw;
    raw.reserve(argv.size() + 1);
    for (const auto& arg : argv) {
        raw.push_back(arg.c_str());
    }
    raw.push_back(nullptr);
    GError* error = nullptr;
    auto process = GObjectPtr<GSubprocess>::adopt(
        g_subprocess_launcher_spawnv(launcher.get(), raw.data(), &error));
    throwIfGError(error, ErrorContext::file);
    return process;
}

// What the child of spawnSharingMemory reads before it execs. It runs in this process's
// memory until then, so everything is prepared here and it only makes system calls.
struct ExecRequest {
    const char* program = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    int streams[3] = {-1, -1, -1};  // its standard input, output and error
    pid_t parent = 0;
    int failure = 0;  // errno of the call that failed in the child
};

// Outside the sanitizers: this runs on a stack of its own in the parent's memory.
__attribute__((no_sanitize("address", "undefined"))) int execChild(void* argument) {
    auto* request = static_cast<ExecRequest*>(argument);
    // The parent's handlers must not run here; the program starts with every signal at
    // its default action, then unblocked (the parent blocked them all around the clone).
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        sigaction(sig, &byDefault, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != request->parent) {
        _exit(127);
    }
    for (int target = 0; target < 3; ++target) {
        if (dup2(request->streams[target], target) < 0) {
            request->failure = errno;
            _exit(127);
        }
    }
    if (close_range(3, ~0U, 0) != 0) {
        for (int fd = 3; fd < 4096; ++fd) {
            close(fd);
        }
    }
    execve(request->program, request->argv, request->envp);
    request->failure = errno;
    _exit(127);
}

// A descriptor above the standard ones, closed on exec, so that the child's dup2 calls
// never overwrite one another.
int aboveStandardStreams(int fd) {
    if (fd >= 3) {
        return fd;
    }
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

struct SharedSpawn {
    pid_t pid = 0;
    int output = -1;  // read ends
    int error = -1;
};

// Starts argv like spawn() does (own process group, killed when this process dies,
// nothing inherited but the three streams), standard input from /dev/null, outputs to
// pipes. The child shares this process's memory until it execs, so starting it costs
// the same however large this process is, whereas a fork copies its page tables: with
// thousands of playlist entries that copy took most of a main-loop turn per probe.
SharedSpawn spawnSharingMemory(const std::vector<std::string>& argv,
                               const ChildProcess::Environment& environment) {
    if (argv.empty()) {
        throw FileError("Aucun programme à lancer");
    }
    const std::string program = argv.front().find('/') == std::string::npos
                                    ? takeGlibString(g_find_program_in_path(argv.front().c_str()))
                                    : argv.front();
    if (program.empty()) {
        throw FileError("Programme introuvable : " + argv.front());
    }
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    gchar** envp = g_get_environ();
    for (const auto& [name, value] : environment) {
        envp = g_environ_setenv(envp, name.c_str(), value.c_str(), TRUE);
    }

    int output[2] = {-1, -1};
    int error[2] = {-1, -1};
    const int input = aboveStandardStreams(open("/dev/null", O_RDONLY | O_CLOEXEC));
    GError* pipeError = nullptr;
    if (input < 0 || !g_unix_open_pipe(output, FD_CLOEXEC, &pipeError) ||
        !g_unix_open_pipe(error, FD_CLOEXEC, &pipeError)) {
        for (int fd : {input, output[0], output[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        g_strfreev(envp);
        throwIfGError(pipeError, ErrorContext::file);
        throw FileError(std::string("Impossible d'ouvrir /dev/null : ") + std::strerror(errno));
    }
    for (int* fd : {&output[0], &output[1], &error[0], &error[1]}) {
        *fd = aboveStandardStreams(*fd);
    }
    ExecRequest request{.program = program.c_str(),
                        .argv = args.data(),
                        .envp = envp,
                        .streams = {input, output[1], error[1]},
                        .parent = getpid()};

    std::vector<char> stack(64 * 1024);
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    // CLONE_VFORK: this thread waits until the child has exec'd or exited.
    const pid_t pid =
        clone(execChild, stack.data() + stack.size(), CLONE_VM | CLONE_VFORK | SIGCHLD, &request);
    const int cloneFailure = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    g_strfreev(envp);
    for (int fd : {input, output[1], error[1]}) {
        close(fd);
    }
    if (pid < 0 || request.failure != 0) {
        close(output[0]);
        close(error[0]);
        if (pid > 0) {
            waitpid(pid, nullptr, 0);
        }
        throw FileError("Impossible de lancer " + program + " : " +
                        std::strerror(pid < 0 ? cloneFailure : request.failure));
    }
    return SharedSpawn{.pid = pid, .output = output[0], .error = error[0]};
}

// Everything a pipe gives until it closes; the descriptor is closed at the end.
Task<std::string> readToEnd(int fd) {
    auto stream = GObjectPtr<GInputStream>::adopt(g_unix_input_stream_new(fd, TRUE));
    std::string text;
    while (true) {
        auto result = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
            g_input_stream_read_bytes_async(stream.get(), 64 * 1024, G_PRIORITY_DEFAULT, nullptr,
                                            cb, data);
        });
        GError* error = nullptr;
        GBytes* bytes = g_input_stream_read_bytes_finish(stream.get(), result.get(), &error);
        throwIfGError(error, ErrorContext::generic);
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        text.append(data ? data : "", size);
        g_bytes_unref(bytes);
        if (size == 0) {
            co_return text;
        }
    }
}

// Completes with the child's exit code, or minus the signal that ended it, once reaped.
void watchChild(pid_t pid, Completer<int> exit) {
    g_child_watch_add_full(
        G_PRIORITY_DEFAULT, pid,
        [](GPid, gint status, gpointer data) {
            auto* done = static_cast<Completer<int>*>(data);
            done->complete(WIFEXITED(status)     ? WEXITSTATUS(status)
                           : WIFSIGNALED(status) ? -WTERMSIG(status)
                                                 : -1);
        },
        new Completer<int>(std::move(exit)),
        [](gpointer data) { delete static_cast<Completer<int>*>(data); });
}

}  // namespace

ChildProcess::ChildProcess(GObjectPtr<GSubprocess> process) : process_(std::move(process)) {
    const char* id = g_subprocess_get_identifier(process_.get());
    pid_ = id ? std::atoi(id) : 0;
    watchExit(process_, exit_).detach();
}

ChildProcess::~ChildProcess() {
    signal(SIGKILL);
}

std::shared_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                                  const Environment& environment) {
    // Nothing reads standard output: it goes to /dev/null so the child can never block on
    // a full pipe.
    auto flags = static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE |
                                               G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                               G_SUBPROCESS_FLAGS_STDERR_PIPE);
    return std::shared_ptr<ChildProcess>(new ChildProcess(spawn(argv, environment, flags)));
}

Task<ChildProcess::Output> ChildProcess::run(std::vector<std::string> argv,
                                             std::chrono::milliseconds limit,
                                             Environment environment) {
    const SharedSpawn child = spawnSharingMemory(argv, environment);
    Completer<int> exit;
    watchChild(child.pid, exit);
    auto timedOut = std::make_shared<bool>(false);
    // Once reaped, the group's number may belong to someone else: no signal after that.
    const auto killGroup = [pid = child.pid, exit] {
        if (!exit.isCompleted()) {
            kill(-pid, SIGKILL);
        }
    };
    Timer timer = Timer::oneShot(limit, [killGroup, timedOut] {
        *timedOut = true;
        killGroup();
    });

    // Both outputs are read until they close, which a kill of the process group
    // guarantees.
    auto standardOutput = readToEnd(child.output);
    auto standardError = readToEnd(child.error);
    Output output;
    std::exception_ptr failure;
    try {
        output.standardOutput = co_await std::move(standardOutput);
    } catch (...) {
        failure = std::current_exception();
        killGroup();
    }
    try {
        output.standardError = co_await std::move(standardError);
    } catch (...) {
        failure = failure ? failure : std::current_exception();
        killGroup();
    }
    output.exitCode = co_await exit.future();
    timer.cancel();
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (*timedOut) {
        throw TimeoutError(argv.front() + " : délai de " + std::to_string(limit.count()) +
                           " ms dépassé");
    }
    co_return output;
}

void ChildProcess::signal(int sig) const {
    if (pid_ > 0 && !hasExited()) {
        kill(-pid_, sig);
    }
}

void ChildProcess::readErrorLines(std::function<void(std::string)> onLine) {
    GInputStream* pipe = g_subprocess_get_stderr_pipe(process_.get());
    if (!pipe) {
        return;
    }
    auto input = GObjectPtr<GDataInputStream>::adopt(g_data_input_stream_new(pipe));
    g_data_input_stream_set_newline_type(input.get(), G_DATA_STREAM_NEWLINE_TYPE_ANY);
    readLines(std::move(input), std::move(onLine)).detach();
}

Task<void> ChildProcess::watchExit(GObjectPtr<GSubprocess> process, Completer<int> exit) {
    auto result = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
        g_subprocess_wait_async(process.get(), nullptr, cb, data);
    });
    GError* error = nullptr;
    g_subprocess_wait_finish(process.get(), result.get(), &error);
    if (error) {
        g_error_free(error);
        exit.complete(-1);
        co_return;
    }
    if (g_subprocess_get_if_signaled(process.get())) {
        exit.complete(-g_subprocess_get_term_sig(process.get()));
    } else {
        exit.complete(g_subprocess_get_exit_status(process.get()));
    }
}

Task<void> ChildProcess::readLines(GObjectPtr<GDataInputStream> input,
                                   std::function<void(std::string)> onLine) {
    while (true) {
        auto result = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
            g_data_input_stream_read_line_async(input.get(), G_PRIORITY_DEFAULT, nullptr, cb, data);
        });
        gsize length = 0;
        GError* error = nullptr;
        char* line =
            g_data_input_stream_read_line_finish(input.get(), result.get(), &length, &error);
        if (error) {
            g_error_free(error);
            co_return;
        }
        if (!line) {
            co_return;
        }
        const GCharPtr owned(line);
        onLine(takeGlibString(g_utf8_make_valid(owned.get(), static_cast<gssize>(length))));
    }
}

}  // namespace pelora
