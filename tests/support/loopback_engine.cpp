/*
 * Builds the list of provider overrides that swaps an engine's network, storage and keep-awake
 * services for ones that stay local. The caller picks both storage places, so two engines share
 * files only if given the same paths.
 */
#include "support/loopback_engine.h"

#include <memory>

#include "core/lifecycle/lifecycle_providers.h"
#include "core/network/network_providers.h"
#include "core/storage/storage_providers.h"
#include "features/playlist/data/playlist_data_providers.h"

namespace pelora::testing {

std::vector<Override> loopbackEngineOverrides(const std::string& tempPath,
                                              const std::string& supportPath) {
    // The resolver sees an empty interface list and so has no LAN address to pick. Port 0 leaves
    // the choice to the system, so servers running side by side do not collide.
    return {
        localIpResolverProvider.overrideWithValue(
            std::make_shared<LocalIpResolver>([] { return std::vector<NetworkInterface>{}; })),
        localHttpServerOptionsProvider.overrideWithValue(
            std::make_shared<LocalHttpServerOptions>(LocalHttpServerOptions{.preferredPort = 0})),
        tempStorageManagerProvider.overrideWithValue(
            std::make_shared<TempStorageManager>(tempPath)),
        playlistRepositoryProvider.overrideWithValue(
            std::make_shared<PlaylistRepository>(supportPath)),
        wakelockOptionsProvider.overrideWithValue(std::make_shared<WakelockOptions>(
            WakelockOptions{.busAddress = "unix:path=/nonexistent/pelora-test-bus"})),
    };
}

}  // namespace pelora::testing
