#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "features/cast_protocols/domain/cast_error_code.h"
#include "features/cast_protocols/domain/cast_playback_status.h"

namespace pelora {

// The fields a CastSessionState::copyWith call replaces; an absent field keeps its value.
struct CastSessionStateChanges {
    std::optional<CastPlaybackStatus> status{};
    std::optional<std::chrono::microseconds> position{};
    std::optional<std::chrono::microseconds> duration{};
    std::optional<double> volume{};
    std::optional<std::string> activeMediaId{};
    std::optional<std::string> activeMediaTitle{};
    std::optional<CastErrorCode> errorCode{};
    std::optional<std::string> errorArg{};
    std::optional<bool> isCompatibilityFallback{};
    std::optional<bool> isConvertingFormat{};
    // Make activeMediaId and activeMediaTitle absent, whatever is given for them.
    bool clearActiveMedia = false;
    // Make errorCode and errorArg absent, whatever is given for them.
    bool clearError = false;
};

// What is playing where, how far, how loud, and what went wrong.
struct CastSessionState {
    CastPlaybackStatus status = CastPlaybackStatus::idle;
    std::chrono::microseconds position{0};
    std::chrono::microseconds duration{0};  // zero: unknown
    double volume = 0.8;                    // 0.0 to 1.0
    std::optional<std::string> activeMediaId{};
    std::optional<std::string> activeMediaTitle{};
    std::optional<CastErrorCode> errorCode{};
    std::optional<std::string> errorArg{};  // inserted into the failure's message
    bool isCompatibilityFallback = false;
    bool isConvertingFormat = false;

    // A given field can never make an optional field absent; only the clear flags can.
    CastSessionState copyWith(const CastSessionStateChanges& changes = {}) const;

    bool operator==(const CastSessionState&) const = default;
};

// The all-defaults state every session and every controller starts from.
inline const CastSessionState kInitialCastSessionState{};

}  // namespace pelora
