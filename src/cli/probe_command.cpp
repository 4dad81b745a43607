/*
 * Checks the file, probes it, then works out a streaming plan for each listed cast protocol and
 * prints the report as JSON or text.
 */
#include <cstdio>

#include "cli/cli_commands.h"
#include "cli/cli_inputs.h"
#include "cli/cli_output.h"
#include "features/discovery/domain/cast_protocol_type.h"
#include "features/streaming_engine/domain/streaming_mode_decider.h"

namespace pelora::cli {

Task<int> probeCommand(CliRuntime& runtime) {
    Registry& registry = runtime.registry();
    const std::string& file = runtime.invocation().files.front();
    if (auto failure = checkVideoFile(registry, file)) {
        co_return *failure;
    }
    const auto probed = co_await runtime.unlessInterrupted(probeVideoFile(registry, file));
    // An empty result means the wait was interrupted, which ends the command with status 0 and no
    // output.
    if (!probed) {
        co_return 0;
    }
    // Must be tested before item is dereferenced below.
    if (probed->failure) {
        co_return *probed->failure;
    }
    ProbeReport report{.item = *probed->item};
    for (CastProtocolType protocol : kAllCastProtocolTypes) {
        report.plans.push_back({protocol, StreamingModeDecider::decide(report.item, protocol)});
    }
    if (runtime.invocation().json) {
        printLine(jsonText(probeJson(report), 2));
    } else {
        std::fputs(probeText(report).c_str(), stdout);
        std::fflush(stdout);
    }
    co_return 0;
}

}  // namespace pelora::cli
