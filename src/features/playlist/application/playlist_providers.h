#pragma once

#include <memory>

#include "core/network/network_providers.h"
#include "core/registry/providers.h"
#include "features/playlist/application/playlist_notifier.h"
#include "features/playlist/data/playlist_data_providers.h"
#include "features/streaming_engine/application/hls_pipeline_providers.h"

namespace pelora {

// The playlist holder's settings (how many probes run at once); tests override them.
inline const ServiceProvider<PlaylistOptions> playlistOptionsProvider{
    "playlistOptionsProvider", [](Ref) { return std::make_shared<PlaylistOptions>(); }};

// The playlist: restored from "playlist.json" right after creation.
inline const NotifierProvider<PlaylistNotifier> playlistProvider{
    "playlistProvider",
    [](Ref ref) { return std::make_shared<PlaylistNotifier>(*ref.read(playlistOptionsProvider)); }};

}  // namespace pelora
