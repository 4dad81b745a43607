/*
 * Registers how the playlist repository is made: with no directory given, so it uses the
 * application-support directory.
 */
#pragma once

#include <memory>

#include "core/registry/providers.h"
#include "features/playlist/data/playlist_repository.h"

namespace pelora {

inline const ServiceProvider<PlaylistRepository> playlistRepositoryProvider{
    "playlistRepositoryProvider", [](Ref) { return std::make_shared<PlaylistRepository>(); }};

}  // namespace pelora
