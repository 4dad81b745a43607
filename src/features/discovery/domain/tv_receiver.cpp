/*
 * Gives receivers an identity of protocol, host and port, shared by equality and hash so that they
 * can be keys of unordered containers.
 */
#include "features/discovery/domain/tv_receiver.h"

namespace pelora {

std::string TvReceiver::endpoint() const {
    return host + ":" + std::to_string(port);
}

bool TvReceiver::operator==(const TvReceiver& other) const {
    return protocol == other.protocol && host == other.host && port == other.port;
}

}  // namespace pelora

std::size_t std::hash<pelora::TvReceiver>::operator()(
    const pelora::TvReceiver& receiver) const noexcept {
    // Equal receivers must hash alike: a field that operator== ignores must not be mixed in here.
    std::size_t seed = std::hash<int>{}(static_cast<int>(receiver.protocol));
    const auto mix = [&seed](std::size_t value) {
        seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    mix(std::hash<std::string>{}(receiver.host));
    mix(std::hash<int>{}(receiver.port));
    return seed;
}
