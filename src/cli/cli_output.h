#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "features/cast_protocols/domain/cast_session_state.h"
#include "features/discovery/domain/tv_receiver.h"
#include "features/playlist/domain/media_item.h"
#include "features/streaming_engine/domain/streaming_plan.h"

namespace pelora::cli {

// Writes one line (a newline is added) to standard output and flushes it; false when
// standard output is gone.
bool printLine(const std::string& line);

// JSON text, compact (indent -1) or indented. Bytes that are not UTF-8 (a file name may
// hold any) become U+FFFD instead of failing.
std::string jsonText(const nlohmann::ordered_json& value, int indent = -1);

// ID, NAME, FAMILY (its display name) and HOST:PORT, separated by tabs.
std::string receiverLine(const TvReceiver& receiver);
// Every TvReceiver field, the protocol by its name, absent URLs as null.
nlohmann::ordered_json receiverJson(const TvReceiver& receiver);

// Every CastSessionState field, absent ones as null, the status and the error code by
// their names, position and duration in milliseconds; then the receiver's name.
nlohmann::ordered_json sessionJson(const CastSessionState& state,
                                   const std::optional<std::string>& receiverName);
// Status, position / duration, receiver, and the conversion and fallback flags.
std::string sessionLine(const CastSessionState& state,
                        const std::optional<std::string>& receiverName);

// What probe prints: the file's size, what the probe found and the plan of every
// receiver family.
struct ProbeReport {
    MediaItem item{};  // as the playlist holds it once probed
    struct FamilyPlan {
        CastProtocolType protocol;
        StreamingPlan plan;
    };
    std::vector<FamilyPlan> plans{};
};
nlohmann::ordered_json probeJson(const ProbeReport& report);
std::string probeText(const ProbeReport& report);

}  // namespace pelora::cli
