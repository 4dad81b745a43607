#pragma once

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

#include "cli/cli_process.h"

namespace pelora::testing {

// Peak resident memory of a running process, in KiB (0 once it is gone).
inline long peakResidentKib(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

// How a command ended, with its peak memory sampled every 20 ms while it ran.
struct CommandRun {
    int status = -1;
    double seconds = 0;
    long peakKib = 0;
    std::string out;
    std::string err;
};

// Waits for the command to end; the time counts from the call.
inline CommandRun measureUntilExit(CliProcess& cli,
                                   std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    CommandRun run;
    const auto start = std::chrono::steady_clock::now();
    struct Sampler {
        int pid;
        long* peak;
    } sampler{cli.pid(), &run.peakKib};
    const guint tick = g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
            auto* s = static_cast<Sampler*>(data);
            *s->peak = std::max(*s->peak, peakResidentKib(s->pid));
            return G_SOURCE_CONTINUE;
        },
        &sampler);
    run.status = cli.waitForExit(limit);
    g_source_remove(tick);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.out = cli.outText();
    run.err = cli.errText();
    return run;
}

}  // namespace pelora::testing
