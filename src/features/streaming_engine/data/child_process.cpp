#include "features/streaming_engine/data/child_process.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>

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

std::string takeText(GBytes* bytes) {
    if (!bytes) {
        return {};
    }
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string text(data ? data : "", size);
    g_bytes_unref(bytes);
    return text;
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
    auto flags = static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE |
                                               G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                               G_SUBPROCESS_FLAGS_STDERR_PIPE);
    std::shared_ptr<ChildProcess> child(new ChildProcess(spawn(argv, environment, flags)));
    auto timedOut = std::make_shared<bool>(false);
    Timer timer = Timer::oneShot(limit, [child, timedOut] {
        *timedOut = true;
        child->signal(SIGKILL);
    });

    // Standard input is closed at once; the output pipes are read until they close,
    // which a kill of the process group guarantees.
    GSubprocess* process = child->process_.get();
    GBytes* noInput = g_bytes_new(nullptr, 0);
    auto result = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
        g_subprocess_communicate_async(process, noInput, nullptr, cb, data);
    });
    g_bytes_unref(noInput);
    GBytes* out = nullptr;
    GBytes* err = nullptr;
    GError* error = nullptr;
    g_subprocess_communicate_finish(process, result.get(), &out, &err, &error);
    Output output;
    output.standardOutput = takeText(out);
    output.standardError = takeText(err);
    if (error) {
        child->signal(SIGKILL);
    }
    output.exitCode = co_await child->exitCode();
    timer.cancel();
    throwIfGError(error, ErrorContext::generic);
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
