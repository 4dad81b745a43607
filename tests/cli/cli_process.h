/*
 * Runs child programs for tests and turns their output and exit into plain values. The constructor
 * spawns the child, starts one chain of asynchronous line reads per output pipe and one
 * asynchronous wait; their callbacks fill a shared State. The waiting methods turn the main loop
 * until a condition on that State holds, so the collected lines grow while the loop runs and not
 * in between. The free functions build on this or stand beside it: a run to the end in one call, a
 * blocking ffmpeg run, and lookups in /proc.
 */
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/main_loop.h"
#include "core/utils/glib_string.h"
#include "support/scratch_dir.h"

namespace pelora::testing {

// The built pelora-cli program, run as a child process in a private environment: its
// temporary directory, data home and home are the given scratch directory, it speaks
// English, and no D-Bus bus is reachable (so mDNS stays off the machine's network).
// Its output is read line by line on the main loop while the test drives the loop.
class CliProcess {
  public:
    // stdinFd: a descriptor the child reads as its standard input (it is duplicated);
    // -1: the test's own.
    CliProcess(const ScratchDir& dir, std::vector<std::string> args,
               std::vector<std::pair<std::string, std::string>> extraEnv = {}, int stdinFd = -1) {
        // Standard input is inherited only when no descriptor was given; otherwise the launcher is
        // handed one below, and the inherit flag would contradict it.
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
            G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE |
            (stdinFd >= 0 ? G_SUBPROCESS_FLAGS_NONE : G_SUBPROCESS_FLAGS_STDIN_INHERIT)));
        if (stdinFd >= 0) {
            // The launcher takes ownership of the descriptor and closes it, so it gets a duplicate
            // and the caller's own stays open.
            g_subprocess_launcher_take_stdin_fd(launcher, dup(stdinFd));
        }
        const std::string noBus = "unix:path=" + dir.join("no-bus");
        const std::vector<std::pair<std::string, std::string>> env = {
            {"TMPDIR", dir.path()},
            {"HOME", dir.path()},
            {"XDG_DATA_HOME", dir.join("data")},
            {"XDG_CONFIG_HOME", dir.join("config")},
            {"XDG_CACHE_HOME", dir.join(".cache")},
            {"DBUS_SYSTEM_BUS_ADDRESS", noBus},
            {"DBUS_SESSION_BUS_ADDRESS", noBus},
            {"LANG", "C"},
            {"LANGUAGE", ""},
            {"LC_ALL", ""},
            {"LC_MESSAGES", ""},
        };
        for (const auto& [name, value] : env) {
            g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
        }
        // Removed before extraEnv is applied, so a value from the test's own environment does not
        // leak in, yet a test can still set it. The same order lets extraEnv override the defaults
        // above.
        g_subprocess_launcher_unsetenv(launcher, "PELORA_LOG");
        for (const auto& [name, value] : extraEnv) {
            g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
        }
        // Inserted before the pointers are collected: a later insertion would move the strings and
        // leave argv pointing at stale memory.
        args.insert(args.begin(), PELORA_CLI_PATH);
        std::vector<const gchar*> argv;
        for (const auto& arg : args) {
            argv.push_back(arg.c_str());
        }
        argv.push_back(nullptr);
        GError* error = nullptr;
        process_ = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
        g_object_unref(launcher);
        if (process_ == nullptr) {
            ADD_FAILURE() << "cannot start pelora-cli: " << error->message;
            g_error_free(error);
            return;
        }
        // On Unix the identifier is the process id in decimal. It is stored now because
        // GSubprocess stops giving it once the child has ended.
        pid_ = std::stoi(g_subprocess_get_identifier(process_));
        state_ = std::make_shared<State>();
        readLines(g_subprocess_get_stdout_pipe(process_), &State::out);
        readLines(g_subprocess_get_stderr_pipe(process_), &State::err);
        // The callback gets a heap-allocated shared_ptr of its own, so the State outlives this
        // object if the wait completes later.
        g_subprocess_wait_async(process_, nullptr, &CliProcess::onExited,
                                new std::shared_ptr(state_));
    }

    // Kills a child that is still running, then turns the loop so that the pending callbacks can
    // finish. After a failed start there is no process and no State, hence the early return.
    ~CliProcess() {
        if (process_ == nullptr) {
            return;
        }
        if (!state_->exited) {
            g_subprocess_force_exit(process_);
            runUntil([this] { return state_->exited; }, std::chrono::seconds(10));
        }
        // A grandchild that inherited the pipes can hold them open after the child has died, so
        // the wait for their end is kept short.
        runUntil([this] { return state_->openPipes == 0; }, std::chrono::seconds(2));
        g_object_unref(process_);
        drainPendingEvents();
    }
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    int pid() const { return pid_; }
    const std::vector<std::string>& out() const { return state_->out; }
    const std::vector<std::string>& err() const { return state_->err; }
    std::string errText() const {
        std::string text;
        for (const auto& line : state_->err) {
            text += line + "\n";
        }
        return text;
    }
    std::string outText() const {
        std::string text;
        for (const auto& line : state_->out) {
            text += line + "\n";
        }
        return text;
    }

    void signal(int number) const { g_subprocess_send_signal(process_, number); }

    // Waits for a line of standard output that `pred` accepts; its index, or absent.
    std::optional<std::size_t> waitForLine(const std::function<bool(const std::string&)>& pred,
                                           std::chrono::milliseconds limit, std::size_t from = 0) {
        // On each check the lines are scanned again from `from`; passing the last index plus one
        // continues after an earlier match. The scan comes before the end test, so a match in the
        // program's last line is still found. Once the program has ended and both pipes are read
        // out, the wait stops without using up the limit.
        std::optional<std::size_t> found;
        runUntil(
            [&] {
                for (std::size_t i = from; i < state_->out.size(); ++i) {
                    if (pred(state_->out[i])) {
                        found = i;
                        return true;
                    }
                }
                return state_->exited && state_->openPipes == 0;
            },
            limit);
        return found;
    }

    // The exit status once the program has ended (its output read to the end); -1 when
    // it did not end in time, 128 + the signal when a signal ended it.
    int waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        // The exit and the end of the pipes arrive as separate events in no fixed order; waiting
        // for the exit alone could miss the last lines.
        if (!runUntil([this] { return state_->exited && state_->openPipes == 0; }, limit)) {
            return -1;
        }
        if (g_subprocess_get_if_exited(process_)) {
            return g_subprocess_get_exit_status(process_);
        }
        // A child ended by SIGTERM (15) gives 143, as a shell would report it.
        return 128 + g_subprocess_get_term_sig(process_);
    }

  private:
    // Shared by the object and its callbacks, each holding a shared_ptr, so a late callback still
    // has somewhere to write.
    struct State {
        std::vector<std::string> out;
        std::vector<std::string> err;
        bool exited = false;
        // Raised for each reader started and lowered when its pipe ends: 2 after construction, 0
        // when both outputs are complete.
        int openPipes = 0;
    };
    // The context of one pipe's read chain. It is passed from read to read and deleted by onLine
    // when the pipe ends.
    struct Reader {
        std::shared_ptr<State> state;
        // Selects which vector of the State receives the lines, so one callback serves both pipes.
        std::vector<std::string> State::*lines;
        GDataInputStream* stream;
    };

    void readLines(GInputStream* pipe, std::vector<std::string> State::*lines) {
        auto* reader = new Reader{state_, lines, g_data_input_stream_new(pipe)};
        ++state_->openPipes;
        readNext(reader);
    }
    // A GIO stream allows one pending operation at a time, so the next read starts only after the
    // previous line is stored; this also keeps the lines in order.
    static void readNext(Reader* reader) {
        g_data_input_stream_read_line_async(reader->stream, G_PRIORITY_DEFAULT, nullptr,
                                            &CliProcess::onLine, reader);
    }
    static void onLine(GObject* source, GAsyncResult* result, gpointer data) {
        auto* reader = static_cast<Reader*>(data);
        gsize length = 0;
        gchar* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result,
                                                           &length, nullptr);
        // Null means end of file or a read error, and both end the chain. An empty line comes back
        // as a non-null empty string, so blank lines are kept.
        if (line == nullptr) {
            --reader->state->openPipes;
            g_object_unref(reader->stream);
            delete reader;
            return;
        }
        ((*reader->state).*(reader->lines)).push_back(takeGlibString(line, length));
        readNext(reader);
    }
    static void onExited(GObject* source, GAsyncResult* result, gpointer data) {
        auto* state = static_cast<std::shared_ptr<State>*>(data);
        g_subprocess_wait_finish(G_SUBPROCESS(source), result, nullptr);
        (*state)->exited = true;
        // Releases the callback's share; the State itself goes with its last owner.
        delete state;
    }

    GSubprocess* process_ = nullptr;
    int pid_ = 0;
    std::shared_ptr<State> state_;
};

// Runs the program to its end; its exit status.
inline int runCli(const ScratchDir& dir, std::vector<std::string> args, std::string* err = nullptr,
                  std::string* out = nullptr) {
    // The child lives for this call alone, so its output is copied out before the destructor runs.
    // With the default limit, a run longer than 30 seconds gives -1 and the destructor kills the
    // program.
    CliProcess cli(dir, std::move(args));
    const int status = cli.waitForExit();
    if (err != nullptr) {
        *err = cli.errText();
    }
    if (out != nullptr) {
        *out = cli.outText();
    }
    return status;
}

// Runs ffmpeg with the arguments after "-y", failing the test when it fails.
inline void makeMedia(std::vector<std::string> args) {
    args.insert(args.begin(), {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"});
    std::vector<gchar*> argv;
    for (const auto& arg : args) {
        // g_spawn_sync wants non-const pointers but does not modify the strings.
        argv.push_back(const_cast<gchar*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    const gboolean spawned =
        g_spawn_sync(nullptr, argv.data(), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL),
                     nullptr, nullptr, nullptr, &err, &status, &error);
    const std::string errText = takeGlibString(err);
    if (!spawned) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    } else if (!g_spawn_check_wait_status(status, nullptr)) {
        // The status is a raw wait status, not an exit code, so GLib decodes it; a non-zero exit
        // and a death by signal both count as failure.
        ADD_FAILURE() << "ffmpeg failed: " << errText;
    }
}

// The ids of the running processes whose parent is `parent` and whose name is `name`.
inline std::vector<int> childProcesses(int parent, const std::string& name) {
    std::vector<int> found;
    GDir* proc = g_dir_open("/proc", 0, nullptr);
    if (proc == nullptr) {
        return found;
    }
    // Entries that are not processes have no readable stat file, and neither does a process that
    // vanished since the listing; the extraction fails and they are passed over.
    while (const gchar* entry = g_dir_read_name(proc)) {
        std::ifstream stat(std::string("/proc/") + entry + "/stat");
        std::string pid;
        std::string comm;
        std::string state;
        int ppid = 0;
        // The line "412 (ffmpeg) S 400 ..." matches parent 400 and name "ffmpeg", and yields 412.
        // The kernel cuts the parenthesised name to 15 characters, so `name` must be given in that
        // form. State Z is a process that has ended but is not yet reaped.
        if (stat >> pid >> comm >> state >> ppid && ppid == parent && comm == "(" + name + ")" &&
            state != "Z") {
            found.push_back(std::stoi(pid));
        }
    }
    g_dir_close(proc);
    return found;
}

// Reads the state from /proc rather than sending signal 0, which also succeeds on a zombie. A
// missing stat file makes the extraction fail and gives false.
inline bool processAlive(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string id;
    std::string comm;
    std::string state;
    return static_cast<bool>(stat >> id >> comm >> state) && state != "Z";
}

}  // namespace pelora::testing
