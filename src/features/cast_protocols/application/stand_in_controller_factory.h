#pragma once

#include "core/registry/registry_core.h"
#include "features/cast_protocols/application/playback_session_notifier.h"
#include "features/cast_protocols/data/dummy/dummy_cast_controller.h"

namespace pelora {

// A DummyCastController for each stand-in receiver, `otherwise` for every other one.
CastControllerFactory withStandInControllers(CastControllerFactory otherwise,
                                             DummyCastController::DurationLookup durationOf);

// The length of the playlist entry whose id the request carries, when it was probed.
DummyCastController::DurationLookup playlistEntryDuration(Ref ref);

}  // namespace pelora
