/*
 * Reads each service from the registry and awaits its stop before the next is read. The HTTP
 * server goes last because the playback session still uses it while stopping. A step that throws
 * ends the sequence there.
 */
#include "engine/shutdown_sequence.h"

#include "core/network/network_providers.h"
#include "core/storage/storage_providers.h"
#include "features/cast_protocols/application/playback_session_providers.h"
#include "features/streaming_engine/application/hls_pipeline_providers.h"

namespace pelora {

Task<void> runShutdownSequence(Registry& registry, bool stopSession) {
    if (stopSession) {
        co_await registry.read(playbackSessionProvider)->stop();
    }
    co_await registry.read(hlsPipelineManagerProvider)->stopAndPurge();
    co_await registry.read(tempStorageManagerProvider)->purgeAll();
    co_await registry.read(localHttpServerProvider)->stop();
}

}  // namespace pelora
