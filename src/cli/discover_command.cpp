/*
 * Lets discovery run for the time given, then prints the receivers it holds at that moment, as one
 * JSON array or one line each.
 */
#include "cli/cli_commands.h"
#include "cli/cli_output.h"
#include "features/discovery/application/discovery_providers.h"

namespace pelora::cli {

Task<int> discoverCommand(CliRuntime& runtime) {
    Registry& registry = runtime.registry();
    // Reading the holder starts mDNS browsing and the first SSDP scan.
    auto discovery = registry.read(discoveryProvider);
    // An interruption only shortens the wait: receivers found so far are still printed.
    co_await runtime.sleep(runtime.invocation().discoverTimeout);
    const auto& receivers = discovery->state().receivers;
    if (runtime.invocation().json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const TvReceiver& receiver : receivers) {
            list.push_back(receiverJson(receiver));
        }
        printLine(jsonText(list, 2));
    } else {
        for (const TvReceiver& receiver : receivers) {
            if (!printLine(receiverLine(receiver))) {
                // Once a write fails, the remaining receivers are not tried.
                break;
            }
        }
    }
    co_return 0;
}

}  // namespace pelora::cli
