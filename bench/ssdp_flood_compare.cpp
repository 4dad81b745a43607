// `pelora-cli discover --timeout 6 --json` on a LAN where a hostile host answers every
// search with a flood of distinct SSDP answers (150,000 in all, at 40,000 a second, on
// ports that never answer or on this machine's loopback), next to the same command on the
// same LAN without the flood, in turns (the order alternates from pair to pair). A real
// renderer (Debian's gmediarender) is on the LAN in both. Every pair is printed: the time
// to exit, the peak resident memory and whether the renderer was listed; then the medians
// of both sides against the targets (the flooded command ends within 7 s, under 64 MB,
// with the renderer listed).
//
// Runs as root: the hosts are network namespaces of their own, so nothing leaves the
// machine.
//
// Usage: ssdp_flood_compare [PAIRS]

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/discover_run.h"
#include "cli/hostile_lan.h"
#include "support/scratch_dir.h"

namespace {

using pelora::testing::CliProcess;
using pelora::testing::CommandRun;
using pelora::testing::EnterNamespace;
using pelora::testing::HostileLan;
using pelora::testing::NetworkNamespace;
using pelora::testing::ScratchDir;
using Json = nlohmann::json;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool listsRealTv(const std::string& out) {
    const Json list = Json::parse(out, nullptr, false);
    return list.is_array() && std::any_of(list.begin(), list.end(), [](const Json& receiver) {
               return receiver.value("name", "") == "Real TV";
           });
}

struct Side {
    std::vector<double> seconds;
    std::vector<double> peakMib;
    int listed = 0;
};

CommandRun discover(const ScratchDir& home) {
    CliProcess cli(home, {"discover", "--timeout", "6", "--json"});
    return pelora::testing::measureUntilExit(cli);
}

}  // namespace

int main(int argc, char** argv) {
    const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    NetworkNamespace host("b");
    EnterNamespace inHost(host);
    HostileLan lan(host);
    if (!lan.ready() || !lan.startRealRenderer()) {
        std::fprintf(stderr, "cannot set up the namespaces and gmediarender (run as root)\n");
        return 1;
    }
    const ScratchDir home;
    Side quiet;
    Side flooded;
    std::printf("pair  quiet: s  MiB  listed | flooded: s  MiB  listed  answers sent\n");
    for (int pair = 0; pair < pairs; ++pair) {
        CommandRun quietRun;
        CommandRun floodRun;
        long sent = 0;
        const auto runFlooded = [&] {
            auto flooder = lan.flooder(75000);
            floodRun = discover(home);
            sent = flooder->answersSent();
        };
        if (pair % 2 == 0) {
            quietRun = discover(home);
            runFlooded();
        } else {
            runFlooded();
            quietRun = discover(home);
        }
        for (auto [side, run] : {std::pair{&quiet, &quietRun}, std::pair{&flooded, &floodRun}}) {
            side->seconds.push_back(run->seconds);
            side->peakMib.push_back(static_cast<double>(run->peakKib) / 1024);
            side->listed += listsRealTv(run->out) ? 1 : 0;
        }
        std::printf("%4d  %8.2f %5.1f  %-6s | %10.2f %5.1f  %-6s  %ld\n", pair + 1,
                    quietRun.seconds, static_cast<double>(quietRun.peakKib) / 1024,
                    listsRealTv(quietRun.out) ? "yes" : "no", floodRun.seconds,
                    static_cast<double>(floodRun.peakKib) / 1024,
                    listsRealTv(floodRun.out) ? "yes" : "no", sent);
        std::fflush(stdout);
    }
    std::printf("median quiet:   %.2f s, %.1f MiB, renderer listed %d/%d\n", median(quiet.seconds),
                median(quiet.peakMib), quiet.listed, pairs);
    std::printf(
        "median flooded: %.2f s, %.1f MiB, renderer listed %d/%d (targets: 7 s, 64 MiB, "
        "always listed)\n",
        median(flooded.seconds), median(flooded.peakMib), flooded.listed, pairs);
    return 0;
}
