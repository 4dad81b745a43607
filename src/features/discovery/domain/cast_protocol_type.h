#pragma once

#include <array>
#include <string_view>

namespace pelora {

// A receiver family; selects the controller that drives the receiver.
enum class CastProtocolType { googleCast, airPlay, dlna };

inline constexpr std::array<CastProtocolType, 3> kAllCastProtocolTypes = {
    CastProtocolType::googleCast, CastProtocolType::airPlay, CastProtocolType::dlna};

// The member name, used in receiver ids: "googleCast", "airPlay", "dlna".
std::string_view toString(CastProtocolType protocol);
// The label shown under a receiver's name, the same in every language.
std::string_view displayName(CastProtocolType protocol);
// The port of a receiver added by address, or of an mDNS service without a usable port.
int defaultPort(CastProtocolType protocol);

}  // namespace pelora
