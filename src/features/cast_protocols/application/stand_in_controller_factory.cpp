#include "features/cast_protocols/application/stand_in_controller_factory.h"

#include <memory>
#include <utility>

#include "features/discovery/data/dummy_receiver_source.h"
#include "features/playlist/application/playlist_providers.h"

namespace pelora {

CastControllerFactory withStandInControllers(CastControllerFactory otherwise,
                                             DummyCastController::DurationLookup durationOf) {
    return [otherwise = std::move(otherwise),
            durationOf = std::move(durationOf)](const TvReceiver& receiver) {
        if (DummyReceiverSource::isStandIn(receiver)) {
            return std::shared_ptr<CastController>(
                std::make_shared<DummyCastController>(receiver, durationOf));
        }
        return otherwise(receiver);
    };
}

DummyCastController::DurationLookup playlistEntryDuration(Ref ref) {
    // The playlist is read at each call rather than when the lookup is made, so later changes are
    // seen; an unknown id gives nothing.
    return [ref](const CastMediaRequest& request) -> std::optional<std::chrono::microseconds> {
        for (const auto& item : ref.read(playlistProvider)->state().items) {
            if (item.id == request.mediaId) {
                return item.duration;
            }
        }
        return std::nullopt;
    };
}

}  // namespace pelora
