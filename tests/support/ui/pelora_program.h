/*
 * Starts the built program as a child process, follows its end through an asynchronous wait, and
 * offers helpers to read files and query the session bus. The wait's callback sets a shared flag,
 * on which exited(), waitForExit() and the destructor all rely. That flag changes only when the
 * main loop runs, so a test must keep the loop turning to see the program end.
 */
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/async/main_loop.h"
#include "support/scratch_dir.h"

namespace pelora::testing {

// The built `pelora` program, run in the test process's display and session bus with a
// temporary directory and data home of its own. Its standard error goes to a file.
class PeloraProgram {
  public:
    // The counter gives each program its own error file, even in one directory: the first writes
    // pelora-stderr-1.txt, the second pelora-stderr-2.txt.
    PeloraProgram(const ScratchDir& dir, std::vector<std::string> args = {},
                  std::vector<std::pair<std::string, std::string>> extraEnv = {},
                  std::string workingDirectory = {})
        : errorFile_(dir.join("pelora-stderr-" + std::to_string(++count_) + ".txt")) {
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
        g_subprocess_launcher_set_stderr_file_path(launcher, errorFile_.c_str());
        g_subprocess_launcher_setenv(launcher, "TMPDIR", dir.join("tmp").c_str(), TRUE);
        g_subprocess_launcher_setenv(launcher, "XDG_DATA_HOME", dir.join("data").c_str(), TRUE);
        g_subprocess_launcher_setenv(launcher, "PELORA_LOG", "1", TRUE);
        // Applied after the defaults, so a test can replace them: a pair of PELORA_LOG and 0 wins
        // over the 1 set above.
        for (const auto& [name, value] : extraEnv) {
            g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
        }
        if (!workingDirectory.empty()) {
            g_subprocess_launcher_set_cwd(launcher, workingDirectory.c_str());
        }
        // The directory named by TMPDIR has to exist before the program starts.
        g_mkdir_with_parents(dir.join("tmp").c_str(), 0700);
        // The program's path goes first, as argv[0]. The pointers collected next borrow from args,
        // so args must not change after this.
        args.insert(args.begin(), std::string(PELORA_BINARY_DIR) + "/pelora");
        std::vector<const gchar*> argv;
        for (const auto& arg : args) {
            argv.push_back(arg.c_str());
        }
        argv.push_back(nullptr);
        GError* error = nullptr;
        process_ = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
        g_object_unref(launcher);
        // A failed start is recorded as a test failure and leaves process_ null, which exited()
        // reports as ended and the destructor skips.
        if (process_ == nullptr) {
            ADD_FAILURE() << "cannot start pelora: " << error->message;
            g_error_free(error);
            return;
        }
        g_subprocess_wait_async(
            process_, nullptr,
            [](GObject*, GAsyncResult*, gpointer data) {
                auto* done = static_cast<std::shared_ptr<bool>*>(data);
                **done = true;
                delete done;
            },
            new std::shared_ptr<bool>(exited_));
    }
    ~PeloraProgram() {
        if (process_ != nullptr) {
            if (!exited()) {
                // A program still running is killed, and the loop turns until the wait's callback
                // has reported its end.
                g_subprocess_force_exit(process_);
                runUntil([this] { return exited(); });
            }
            g_object_unref(process_);
        }
    }
    PeloraProgram(const PeloraProgram&) = delete;
    PeloraProgram& operator=(const PeloraProgram&) = delete;

    // Becomes true when the callback has been dispatched, which can be a little after the process
    // really ended.
    bool exited() const { return process_ == nullptr || *exited_; }

    // The exit status, or -1 when it has not ended within the limit.
    int waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        if (!runUntil([this] { return exited(); }, limit)) {
            return -1;
        }
        // A program ended by a signal gives 128 plus its number, as a shell does: SIGTERM, 15,
        // gives 143.
        return g_subprocess_get_if_exited(process_) ? g_subprocess_get_exit_status(process_)
                                                    : 128 + g_subprocess_get_term_sig(process_);
    }

    void signal(int number) { g_subprocess_send_signal(process_, number); }

    std::string errors() const;

  private:
    // Shared by all instances in the test process.
    static inline int count_ = 0;
    std::string errorFile_;
    // Owned reference, released by the destructor.
    GSubprocess* process_ = nullptr;
    // Shared with the wait callback, which may come after this object is gone.
    std::shared_ptr<bool> exited_ = std::make_shared<bool>(false);
};

// Returns the whole file, or an empty string when it cannot be opened.
inline std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reads the file anew on each call, so a running program's messages so far are included.
inline std::string PeloraProgram::errors() const {
    return readText(errorFile_);
}

// True once a name has an owner on the session bus.
inline bool sessionBusHasOwner(const char* name) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
        return false;
    }
    // This blocks the main loop for up to 2 seconds. The bus daemon answers by itself, so no reply
    // from this process is needed.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        2000, nullptr, nullptr);
    // Stays FALSE when the call fails or times out, so an error reads as no owner.
    gboolean owned = FALSE;
    if (reply != nullptr) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return owned;
}

}  // namespace pelora::testing
