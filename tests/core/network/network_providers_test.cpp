/*
 * Runs the HTTP server through the registry's providers, from the first read to disposal, with a
 * real request in between. Awaiting the status entry is what starts the server; storage, resolver
 * and options are overridden so that the test controls the directory, the interface list and the
 * port. The server entry read afterwards must be the one that was started, which the equal base
 * URLs check.
 */
#include "core/network/network_providers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "core/async/main_loop.h"
#include "core/registry/registry.h"
#include "http_test_support.h"
#include "support/scratch_dir.h"

namespace pelora {
namespace {

TEST(NetworkProviders, StatusEntryPurgesLeftoversThenStartsAndDisposalStopsTheServer) {
    testing::ScratchDir tmp;
    auto storage = std::make_shared<TempStorageManager>(tmp.path());
    // The leftover has to exist before the status entry is first read, since starting is what
    // purges it.
    const std::string leftover = storage->ensureRoot() + "/0badc0de";
    std::filesystem::create_directories(leftover);
    std::ofstream(leftover + "/seg_00000.ts") << "old";

    Registry registry({
        tempStorageManagerProvider.overrideWithValue(storage),
        localIpResolverProvider.overrideWithValue(
            std::make_shared<LocalIpResolver>([] { return std::vector<NetworkInterface>{}; })),
        localHttpServerOptionsProvider.overrideWithValue(
            std::make_shared<LocalHttpServerOptions>(LocalHttpServerOptions{.preferredPort = 0})),
    });
    const LocalServerStatus status = runUntilComplete(registry.future(localServerStatusProvider));
    ASSERT_TRUE(status.isRunning) << status.error.value_or("");
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_EQ(status.host, "127.0.0.1");
    const AsyncValue<LocalServerStatus> observed = registry.read(localServerStatusProvider);
    ASSERT_TRUE(observed.hasValue());
    EXPECT_EQ(observed.value(), status);

    auto server = registry.read(localHttpServerProvider);
    EXPECT_EQ(server->baseUrl(), status.baseUrl());
    auto session = testing::newSession();
    EXPECT_EQ(
        runUntilComplete(testing::httpRequest(session.get(), "GET", *status.baseUrl() + "/health"))
            .status,
        200u);
    session.reset();

    // The local server pointer keeps the object alive past disposal, so its state can still be
    // queried once the loop has run what disposal queued.
    registry.dispose();
    drainPendingEvents();
    EXPECT_FALSE(server->isRunning());
}

}  // namespace
}  // namespace pelora
