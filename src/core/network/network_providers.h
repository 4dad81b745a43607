#pragma once

#include <memory>

#include "core/async/task.h"
#include "core/network/local_http_server.h"
#include "core/network/local_ip_resolver.h"
#include "core/network/local_server_status.h"
#include "core/registry/providers.h"
#include "core/storage/storage_providers.h"

namespace pelora {

inline const ServiceProvider<LocalIpResolver> localIpResolverProvider{
    "localIpResolverProvider", [](Ref) { return std::make_shared<LocalIpResolver>(); }};

// The server's settings (its preferred port); tests override them.
inline const ServiceProvider<LocalHttpServerOptions> localHttpServerOptionsProvider{
    "localHttpServerOptionsProvider",
    [](Ref) { return std::make_shared<LocalHttpServerOptions>(); }};

// The one HTTP media server; stopped when the registry is torn down.
inline const ServiceProvider<LocalHttpServer> localHttpServerProvider{
    "localHttpServerProvider", [](Ref ref) {
        auto server = std::make_shared<LocalHttpServer>(ref.read(localIpResolverProvider),
                                                        *ref.read(localHttpServerOptionsProvider));
        ref.onDispose([server] { server->stop().detach(); });
        return server;
    }};

// Empties the temporary storage left by earlier runs, then starts the server.
inline const AsyncProvider<LocalServerStatus> localServerStatusProvider{
    "localServerStatusProvider", [](Ref ref) -> Task<LocalServerStatus> {
        auto server = ref.read(localHttpServerProvider);
        auto storage = ref.read(tempStorageManagerProvider);
        co_await storage->purgeAll();
        co_return co_await server->start();
    }};

}  // namespace pelora
