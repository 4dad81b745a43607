// The media server on its own, for bench/media_server_compare.sh, which measures it
// against nginx and python3 -m http.server on loopback (not a Google Benchmark: the
// clients are separate curl processes, so the server's single loop is measured alone).
//
//   media_server_bench file PATH PORT   serves PATH as /media/bench/video<ext>
//   media_server_bench live PORT        serves a live bridge as /stream/live/video.ts and
//                                       prints its ingest port
//
// Prints "URL <url>" (and "INGEST <port>") once ready; runs until SIGINT or SIGTERM.

#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/async/main_loop.h"
#include "core/network/live_ts_stream_bridge.h"
#include "core/network/local_http_server.h"

namespace {

using namespace pelora;

gboolean quit(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

int usage() {
    std::fprintf(stderr, "usage: media_server_bench file PATH PORT | live PORT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return usage();
    }
    const std::string mode = argv[1];
    if ((mode == "file" && argc != 4) || (mode == "live" && argc != 3) ||
        (mode != "file" && mode != "live")) {
        return usage();
    }
    const int port = std::atoi(argv[argc - 1]);
    auto resolver =
        std::make_shared<LocalIpResolver>([] { return std::vector<NetworkInterface>{}; });
    auto server = std::make_shared<LocalHttpServer>(resolver, LocalHttpServerOptions{port});
    const LocalServerStatus status = runUntilComplete(server->start());
    if (!status.isRunning) {
        std::fprintf(stderr, "start failed: %s\n", status.error.value_or("?").c_str());
        return 1;
    }

    std::shared_ptr<LiveTsStreamBridge> bridge;
    std::optional<std::string> url;
    if (mode == "file") {
        url = server->registerMediaFile("bench", argv[2]);
    } else {
        bridge = runUntilComplete(LiveTsStreamBridge::create());
        url = server->registerLiveStream("live", bridge);
        std::printf("INGEST %d\n", bridge->ingestPort());
    }
    std::printf("URL %s\n", url.value_or("").c_str());
    std::fflush(stdout);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGINT, quit, loop);
    g_unix_signal_add(SIGTERM, quit, loop);
    g_main_loop_run(loop);

    if (bridge) {
        runUntilComplete(bridge->close());
    }
    runUntilComplete(server->stop());
    drainPendingEvents();
    g_main_loop_unref(loop);
    return 0;
}
