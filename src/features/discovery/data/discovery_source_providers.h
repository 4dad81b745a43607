/*
 * Creates the browsing, scanning and probing services that DiscoveryNotifier reads, each behind a
 * domain interface so that another implementation can take its place. Sources that keep something
 * running register a dispose hook on their own registry entry, which ties their lifetime to it.
 */
#pragma once

#include <memory>
#include <utility>

#include "core/network/http_client.h"
#include "core/registry/providers.h"
#include "features/discovery/data/dummy_receiver_source.h"
#include "features/discovery/data/manual_receiver_prober.h"
#include "features/discovery/data/mdns_discovery_source.h"
#include "features/discovery/data/ssdp_discovery_source.h"
#include "features/discovery/domain/receiver_browser.h"
#include "features/discovery/domain/receiver_prober.h"
#include "features/discovery/domain/receiver_scanner.h"

namespace pelora {

inline const ServiceProvider<ReceiverBrowser> mdnsDiscoverySourceProvider{
    "mdnsDiscoverySourceProvider", [](Ref ref) {
        auto source = std::make_shared<MdnsDiscoverySource>();
        // The hook's copy keeps the source alive until disposal. dispose() is a task, so it is
        // detached: the hook cannot wait for it.
        ref.onDispose([source] { source->dispose().detach(); });
        return source;
    }};

// An SSDP source with its own HTTP client, whose scans end when the entry is disposed.
inline std::shared_ptr<SsdpDiscoverySource> makeSsdpDiscoverySource(
    Ref ref, SsdpDiscoverySource::Options options = {}) {
    auto source =
        std::make_shared<SsdpDiscoverySource>(std::make_shared<HttpClient>(), std::move(options));
    ref.onDispose([source] { source->dispose(); });
    return source;
}

inline const ServiceProvider<ReceiverScanner> ssdpDiscoverySourceProvider{
    "ssdpDiscoverySourceProvider", [](Ref ref) { return makeSsdpDiscoverySource(ref); }};

// Needs no dispose hook: the prober holds only its timings, and each probe closes its own
// connection.
inline const ServiceProvider<ReceiverProber> manualReceiverProberProvider{
    "manualReceiverProberProvider", [](Ref) { return std::make_shared<ManualReceiverProber>(); }};

// The stand-in receivers when the environment asks for them, otherwise null.
inline const ServiceProvider<ReceiverBrowser> dummyReceiverSourceProvider{
    "dummyReceiverSourceProvider", [](Ref ref) -> std::shared_ptr<ReceiverBrowser> {
        // Checked when the entry is built, not at each read of the provider. Callers must test for
        // null before listening.
        if (!DummyReceiverSource::isEnabledByEnvironment()) {
            return nullptr;
        }
        auto source = std::make_shared<DummyReceiverSource>();
        ref.onDispose([source] { source->dispose().detach(); });
        return source;
    }};

}  // namespace pelora
