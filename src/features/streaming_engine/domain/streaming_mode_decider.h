#pragma once

#include <optional>
#include <string>
#include <vector>

#include "features/discovery/domain/cast_protocol_type.h"
#include "features/playlist/domain/media_item.h"
#include "features/streaming_engine/domain/hw_accelerator.h"
#include "features/streaming_engine/domain/streaming_plan.h"

namespace pelora {

// Decides from a playlist entry's probed codecs, its extension, its chosen tracks and
// its burn-in switch whether it is played directly, remuxed or transcoded.
class StreamingModeDecider {
  public:
    static StreamingPlan decide(const MediaItem& item,
                                CastProtocolType protocol = CastProtocolType::googleCast,
                                HwAccelerator hwAccelerator = HwAccelerator::openH264);

    // The plan for a file the receiver said it cannot take in its container (its MIME
    // type is missing from the receiver's list): the streams are repackaged as they are.
    static StreamingPlan unlistedContainer(const MediaItem& item, const std::string& mimeType,
                                           HwAccelerator hwAccelerator);

    // The universal H.264 + AAC plan, used after a receiver refused the normal one.
    static StreamingPlan compatibilityFallback(HwAccelerator hwAccelerator, const MediaItem& item);

  private:
    static bool isVideoCompatible(const std::optional<std::string>& codec,
                                  CastProtocolType protocol);
    // An absent codec (no audio) is compatible.
    static bool isAudioCompatible(const std::optional<std::string>& codec,
                                  CastProtocolType protocol);
    // The first track with that id; absent when id is absent or no track has it.
    static std::optional<MediaTrack> findSelectedTrack(const std::vector<MediaTrack>& tracks,
                                                       const std::optional<std::string>& id);
};

}  // namespace pelora
