/*
 * Runs a Python script as a child process and collects its exit result, output and errors. The
 * wait is asynchronous and the main loop turns until the child ends or the limit passes, then the
 * two files are read back.
 */
#include "support/ui/atspi_script.h"

#include <gio/gio.h>

#include <memory>

#include "core/async/main_loop.h"
#include "support/ui/pelora_program.h"

namespace pelora::testing {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

}  // namespace

// Tries the import itself: a missing interpreter fails the spawn, a missing module gives a
// non-zero status, and both yield false.
bool hasPyatspi() {
    gint status = 1;
    const gchar* argv[] = {kPython, "-c", "import pyatspi", nullptr};
    return g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDERR_TO_DEV_NULL,
                        nullptr, nullptr, nullptr, nullptr, &status, nullptr) &&
           g_spawn_check_wait_status(status, nullptr);
}

AtspiScriptRun runAtspiScript(const ScratchDir& dir, const std::string& script,
                              const std::vector<std::string>& args,
                              std::chrono::milliseconds limit) {
    const std::string path = std::string(PELORA_TEST_SOURCE_DIR) + "/" + script;
    std::vector<const gchar*> argv{kPython, path.c_str()};
    for (const auto& arg : args) {
        // These pointers borrow from args and path, which outlive the spawn.
        argv.push_back(arg.c_str());
    }
    argv.push_back(nullptr);
    const std::string output = dir.join("atspi.txt");
    const std::string errors = output + ".err";
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
    g_subprocess_launcher_set_stdout_file_path(launcher, output.c_str());
    g_subprocess_launcher_set_stderr_file_path(launcher, errors.c_str());
    GError* error = nullptr;
    GSubprocess* driver = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
    g_object_unref(launcher);
    AtspiScriptRun run;
    if (driver == nullptr) {
        run.errors = std::string("cannot start the script: ") + error->message;
        g_error_free(error);
        return run;
    }
    // Shared with the wait's callback, which may come after this call.
    auto done = std::make_shared<bool>(false);
    // The callback gets a heap copy of the shared pointer and deletes it after setting the flag.
    g_subprocess_wait_async(
        driver, nullptr,
        [](GObject*, GAsyncResult*, gpointer data) {
            auto* flag = static_cast<std::shared_ptr<bool>*>(data);
            **flag = true;
            delete flag;
        },
        new std::shared_ptr<bool>(done));
    run.ended = runUntil([&] { return *done; }, limit);
    // After the kill the loop turns again so the child's end is noticed; run.ended stays false to
    // report the timeout.
    if (!run.ended) {
        g_subprocess_force_exit(driver);
        runUntil([&] { return *done; });
    }
    // The exit queries are valid only for a finished process, so run.ended is tested first. A
    // script killed by a signal did not succeed.
    run.succeeded = run.ended && g_subprocess_get_if_exited(driver) &&
                    g_subprocess_get_exit_status(driver) == 0;
    g_object_unref(driver);
    run.output = readText(output);
    run.errors = readText(errors);
    return run;
}

}  // namespace pelora::testing
