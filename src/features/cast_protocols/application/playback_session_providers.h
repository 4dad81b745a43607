#pragma once

#include <memory>

#include "core/registry/providers.h"
#include "features/cast_protocols/application/playback_session_notifier.h"
#include "features/cast_protocols/application/stand_in_controller_factory.h"
#include "features/discovery/data/discovery_source_providers.h"

namespace pelora {

// The session's timings and controller factory; tests override them. With the stand-in
// receivers switched on, the factory drives them with dummy controllers.
inline const ServiceProvider<PlaybackSessionOptions> playbackSessionOptionsProvider{
    "playbackSessionOptionsProvider", [](Ref ref) {
        auto options = std::make_shared<PlaybackSessionOptions>();
        if (ref.read(dummyReceiverSourceProvider)) {
            options->controllerFactory = withStandInControllers(
                &PlaybackSessionNotifier::createController, playlistEntryDuration(ref));
        }
        return options;
    }};

// The one casting session. Reads the playlist, the discovery holder, the media server,
// the pipeline, the keep-awake and the background service; when the registry is torn
// down it cancels its timers and its subscription and disconnects its controller.
inline const NotifierProvider<PlaybackSessionNotifier> playbackSessionProvider{
    "playbackSessionProvider", [](Ref ref) {
        return std::make_shared<PlaybackSessionNotifier>(*ref.read(playbackSessionOptionsProvider));
    }};

}  // namespace pelora
