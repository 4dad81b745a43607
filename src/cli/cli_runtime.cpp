#include "cli/cli_runtime.h"

#include <fmt/format.h>
#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>

#include "cli/cli_exit_status.h"
#include "core/async/errors.h"
#include "core/async/gio_awaiter.h"
#include "core/async/main_loop.h"
#include "core/async/timer.h"
#include "core/network/http_client.h"
#include "core/network/network_providers.h"
#include "core/storage/storage_providers.h"
#include "core/utils/app_logger.h"
#include "core/utils/printable_text.h"
#include "engine/shutdown_sequence.h"
#include "features/discovery/application/discovery_providers.h"
#include "features/discovery/data/discovery_source_providers.h"
#include "features/playlist/data/playlist_data_providers.h"
#include "features/preferences/application/preferences_providers.h"

namespace pelora::cli {
namespace {

constexpr AppLogger kLogger("CliRuntime");

// SSDP answers are collected for a fixed window and the descriptions fetched after it:
// a short search gets shorter windows, so that what it finds is merged before it ends.
SsdpTimings ssdpTimingsWithin(std::chrono::milliseconds budget) {
    SsdpTimings timings;
    timings.listenWindow = std::min(timings.listenWindow, budget / 2);
    timings.descriptionTimeout = std::min(timings.descriptionTimeout, budget / 3);
    return timings;
}

void installLogSink(bool verbose) {
    if (!verbose) {
        AppLogger::configureFromEnvironment();
        return;
    }
    AppLogger::setSink([](LogLevel level, std::string_view tag, std::string_view message) {
        const char* letter = level == LogLevel::debug     ? "D"
                             : level == LogLevel::info    ? "I"
                             : level == LogLevel::warning ? "W"
                                                          : "E";
        // Lines quote what other hosts sent (URLs, names): none may steer the terminal.
        const std::string line = printableText(message);
        std::fprintf(stderr, "%s [%.*s] %s\n", letter, static_cast<int>(tag.size()), tag.data(),
                     line.c_str());
    });
}

bool isProcessDirectoryName(const std::string& name) {
    return !name.empty() && name.size() < 12 &&
           std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Removes the directories of front-end processes that are gone (killed before their
// shutdown ran); those of running ones are left alone.
void removeDirectoriesOfEndedProcesses(const std::string& parent) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(parent, error)) {
        const std::string name = entry.path().filename().string();
        if (!isProcessDirectoryName(name)) {
            continue;
        }
        const long pid = std::stol(name);
        if (pid > 0 && pid != getpid() && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            std::error_code ignored;
            std::filesystem::remove_all(entry.path(), ignored);
            kLogger.info("Répertoire d'un processus terminé supprimé : " + entry.path().string());
        }
    }
}

std::vector<Override> overridesFor(const CliInvocation& invocation,
                                   const std::string& processRoot) {
    std::vector<Override> overrides;
    const auto slash = processRoot.rfind('/');
    const std::string parent = processRoot.substr(0, slash);
    const std::string name = processRoot.substr(slash + 1);
    overrides.push_back(tempStorageManagerProvider.overrideWith([parent, name](Ref) {
        return std::make_shared<TempStorageManager>(parent, geteuid(), name);
    }));
    // The playlist lives in the process's own directory: nothing is restored into it and
    // the window's "playlist.json" is never read or written.
    overrides.push_back(playlistRepositoryProvider.overrideWith([](Ref ref) {
        return std::make_shared<PlaylistRepository>(
            ref.read(tempStorageManagerProvider)->ensureRoot() + "/playlist");
    }));
    if (invocation.port) {
        overrides.push_back(localHttpServerOptionsProvider.overrideWithValue(
            std::make_shared<LocalHttpServerOptions>(
                LocalHttpServerOptions{.preferredPort = *invocation.port})));
    }
    // The language chosen in the window's settings is only read: neither the file nor the
    // application-support directory is ever created from here.
    overrides.push_back(appLocaleProvider.overrideWith([](Ref) {
        return std::make_shared<AppLocaleNotifier>(PreferenceFile::existingApplicationSupport());
    }));
    if (invocation.family) {
        // The receiver is given by address: nothing is browsed or scanned for.
        overrides.push_back(discoveryProvider.overrideWith([](Ref) {
            return std::make_shared<DiscoveryNotifier>(DiscoveryTimings{},
                                                       DiscoveryStart::onRequest);
        }));
    }
    const auto budget = invocation.discoverTimeout;
    overrides.push_back(ssdpDiscoverySourceProvider.overrideWith([budget](Ref ref) {
        SsdpDiscoverySource::Options options;
        options.timings = ssdpTimingsWithin(budget);
        return makeSsdpDiscoverySource(ref, options);
    }));
    return overrides;
}

gboolean onTerminationSignal(gpointer runtime) {
    static_cast<CliRuntime*>(runtime)->interrupt();
    return G_SOURCE_CONTINUE;
}

}  // namespace

CliRuntime::CliRuntime(const CliInvocation& invocation) : invocation_(invocation) {
    installLogSink(invocation.verbose);
    // Every front-end process keeps its conversions in a directory of its own under the
    // shared root, so that one command never purges what another one is streaming.
    const std::string parent =
        TempStorageManager(std::string(), geteuid(), kCliTemporaryRootName).ensureRoot();
    removeDirectoriesOfEndedProcesses(parent);
    processRoot_ = parent + "/" + std::to_string(getpid());
    registry_ = std::make_unique<Registry>(overridesFor(invocation_, processRoot_));
}

CliRuntime::~CliRuntime() {
    if (registry_) {
        registry_->dispose();
    }
}

void CliRuntime::interrupt() {
    if (interrupted_) {
        return;
    }
    interrupted_ = true;
    kLogger.info("Interruption demandée");
    auto actions = std::exchange(interruptActions_, {});
    for (auto& action : actions) {
        action();
    }
}

void CliRuntime::onInterrupt(std::function<void()> action) {
    if (interrupted_) {
        action();
        return;
    }
    interruptActions_.push_back(std::move(action));
}

Task<bool> CliRuntime::unlessInterrupted(Task<void> task) {
    const auto done = co_await unlessInterrupted([](Task<void> inner) -> Task<bool> {
        co_await inner;
        co_return true;
    }(std::move(task)));
    co_return done.has_value();
}

Task<bool> CliRuntime::sleep(std::chrono::milliseconds duration) {
    if (interrupted_) {
        co_return false;
    }
    // The wait itself ends at the interruption, so that nothing is left pending.
    Cancellable cancellable;
    onInterrupt([cancellable] { cancellable.cancel(); });
    try {
        co_await delay(duration, cancellable);
    } catch (const CancelledError&) {
        co_return false;
    }
    co_return true;
}

Task<void> CliRuntime::untilInterrupted() {
    if (interrupted_) {
        co_return;
    }
    Completer<void> done;
    onInterrupt([done]() mutable { done.complete(); });
    co_await done.wait();
}

// The shutdown sequence of every front-end; the session only when the command cast.
Task<void> CliRuntime::shutDown() {
    try {
        co_await runShutdownSequence(*registry_, usesPlaybackSession_);
    } catch (...) {
        kLogger.error("Échec du nettoyage avant sortie", std::current_exception());
    }
}

Task<void> CliRuntime::drive(CliRuntime* self, Command command) {
    int status = 0;
    try {
        co_await self->registry_->read(appLocaleProvider)->loaded();
        status = co_await command(*self);
    } catch (...) {
        std::fprintf(stderr, "pelora-cli: %s\n",
                     describeException(std::current_exception()).c_str());
        status = toInt(ExitStatus::failure);
    }
    if (self->interrupted_) {
        status = 0;
    }
    co_await self->shutDown();
    self->exitStatus_ = status;
    self->finished_ = true;
    g_main_loop_quit(self->loop_);
}

int CliRuntime::run(Command command) {
    loop_ = g_main_loop_new(nullptr, FALSE);
    const guint sigint = g_unix_signal_add(SIGINT, onTerminationSignal, this);
    const guint sigterm = g_unix_signal_add(SIGTERM, onTerminationSignal, this);
    const guint sighup = g_unix_signal_add(SIGHUP, onTerminationSignal, this);

    drive(this, std::move(command)).detach();
    if (!finished_) {
        g_main_loop_run(loop_);
    }

    g_source_remove(sigint);
    g_source_remove(sigterm);
    g_source_remove(sighup);
    registry_->dispose();
    // Lets completions that are already due unwind before the loop goes away.
    drainPendingEvents();
    registry_.reset();
    g_main_loop_unref(std::exchange(loop_, nullptr));
    // What a late save or an abandoned step may have written after the purge goes too.
    std::error_code ignored;
    std::filesystem::remove_all(processRoot_, ignored);
    return exitStatus_;
}

}  // namespace pelora::cli
