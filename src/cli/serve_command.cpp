/*
 * Serves one local video over HTTP until interrupted. It checks the file, waits for the local
 * server's status, registers the file under a fresh random id and prints the resulting URL.
 * Registration comes only after the server is known to be running, and the coroutine then stays
 * suspended until the interruption.
 */
#include <glib.h>

#include "cli/cli_commands.h"
#include "cli/cli_exit_status.h"
#include "cli/cli_inputs.h"
#include "cli/cli_messages.h"
#include "cli/cli_output.h"
#include "core/network/network_providers.h"
#include "core/utils/glib_string.h"
#include "l10n/cast_error_messages.h"

namespace pelora::cli {

Task<int> serveCommand(CliRuntime& runtime) {
    Registry& registry = runtime.registry();
    const std::string& file = runtime.invocation().files.front();
    if (auto failure = checkVideoFile(registry, file)) {
        co_return *failure;
    }
    // The temporary storage is emptied and the server started, as at the window's start.
    const auto status =
        co_await runtime.unlessInterrupted(registry.future(localServerStatusProvider));
    if (!status) {
        co_return 0;
    }
    if (!status->isRunning) {
        printError(castErrorText(*userCatalogue(registry), CastErrorCode::localNetworkUnavailable,
                                 std::nullopt) +
                   " (" + status->error.value_or("") + ")");
        co_return exitStatusFor(CastErrorCode::localNetworkUnavailable);
    }
    // g_uuid_string_random() returns an allocated string that its caller must free, hence the
    // handover to takeGlibString.
    const std::string id = takeGlibString(g_uuid_string_random());
    const auto url =
        registry.read(localHttpServerProvider)->registerMediaFile(id, absolutePath(file));
    if (!url) {
        printError(castErrorText(*userCatalogue(registry), CastErrorCode::localNetworkUnavailable,
                                 std::nullopt));
        co_return exitStatusFor(CastErrorCode::localNetworkUnavailable);
    }
    // Without the printed URL nobody could reach the file, so the command ends instead of waiting.
    if (!printLine(*url)) {
        co_return 0;
    }
    co_await runtime.untilInterrupted();
    co_return 0;
}

}  // namespace pelora::cli
