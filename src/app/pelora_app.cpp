#include "app/pelora_app.h"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <memory>

#include "app/mpris/mpris_service.h"
#include "core/async/main_loop.h"
#include "core/network/network_providers.h"
#include "core/utils/app_logger.h"
#include "engine/shutdown_sequence.h"

namespace pelora {
namespace {

constexpr AppLogger kLogger("PeloraApp");

struct ShutdownContext {
    PeloraApp* app;
    GMainLoop* loop;
    bool started = false;
};

Task<void> shutDown(ShutdownContext* context) {
    try {
        co_await context->app->_cleanupBeforeExit();
    } catch (...) {
        kLogger.error("Échec du nettoyage avant sortie", std::current_exception());
    }
    g_main_loop_quit(context->loop);
}

// A signal, or Quit from the desktop's media controls: the first request shuts down.
void requestShutdown(ShutdownContext* context) {
    if (!context->started) {
        context->started = true;
        shutDown(context).detach();
    }
}

gboolean onTerminationSignal(gpointer data) {
    requestShutdown(static_cast<ShutdownContext*>(data));
    return G_SOURCE_CONTINUE;
}

}  // namespace

PeloraApp::PeloraApp(Registry& registry, std::vector<std::string> args)
    : registry_(registry), args_(std::move(args)) {}

Task<void> PeloraApp::start() {
    co_await registry_.future(localServerStatusProvider);
    kLogger.info("Démarrage terminé");
}

Task<void> PeloraApp::_cleanupBeforeExit() {
    co_await runShutdownSequence(registry_);
    kLogger.info("Nettoyage avant sortie terminé");
}

int runPelora(int argc, char** argv) {
    AppLogger::configureFromEnvironment();
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    {
        Registry registry;
        PeloraApp app(registry, std::move(args));
        ShutdownContext context{&app, loop};
        const guint sigint = g_unix_signal_add(SIGINT, onTerminationSignal, &context);
        const guint sigterm = g_unix_signal_add(SIGTERM, onTerminationSignal, &context);

        // No window to raise yet.
        auto mpris = std::make_shared<MprisService>(
            registry,
            MprisShellHooks{.raise = {}, .quit = [&context] { requestShutdown(&context); }});
        mpris->start().detach();

        app.start().detach();
        g_main_loop_run(loop);

        mpris->stop();

        g_source_remove(sigint);
        g_source_remove(sigterm);
        registry.dispose();
        // Lets completions that are already due unwind before the loop goes away.
        drainPendingEvents();
    }
    g_main_loop_unref(loop);
    return 0;
}

}  // namespace pelora
