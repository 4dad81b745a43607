/*
 * Reduces the answers of one scan to a bounded set of distinct URLs and hands them out in a fair
 * order. add() makes its cheap checks first (length, repeat, bounds) and parses a URL only when it
 * passes them. An accepted URL goes into known_, which spots repeats, and into its sender's slot
 * of locationsBySender_, found through senderIndex_; these must change together.
 */
#include "features/discovery/data/ssdp_location_collector.h"

#include <glib.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <utility>

namespace pelora {

SsdpLocationCollector::SsdpLocationCollector(SsdpLimits limits) : limits_(limits) {}

bool SsdpLocationCollector::isFromSender(std::string_view location, std::string_view sender) {
    // Parsed as the HTTP client will parse it, so that the host checked is the host
    // connected to.
    GUri* uri = g_uri_parse(std::string(location).c_str(),
                            static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
    if (uri == nullptr) {
        return false;
    }
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    // Compared as text, so a host name that resolves to the sender is refused too. Both pointers
    // belong to uri, so this must come before the unref.
    const bool fromSender = scheme != nullptr && std::string_view(scheme) == "http" &&
                            host != nullptr && !sender.empty() && std::string_view(host) == sender;
    g_uri_unref(uri);
    return fromSender;
}

SsdpLocationCollector::Outcome SsdpLocationCollector::add(std::string_view sender,
                                                          std::string_view location) {
    if (location.size() > limits_.maxLocationLength) {
        return Outcome::overLimit;
    }
    if (known_.contains(location)) {
        return Outcome::duplicate;
    }
    const auto found = senderIndex_.find(sender);
    // With the default limits, the 129th sender and the ninth LOCATION of one sender are refused.
    if (found == senderIndex_.end()
            ? senderIndex_.size() >= limits_.maxSenders
            : locationsBySender_[found->second].size() >= limits_.maxLocationsPerSender) {
        return Outcome::overLimit;
    }
    if (!isFromSender(location, sender)) {
        return Outcome::notFromSender;
    }
    std::size_t index = 0;
    // A sender takes a slot only after its URL has passed, so refused answers cannot use up
    // maxSenders.
    if (found == senderIndex_.end()) {
        index = locationsBySender_.size();
        senderIndex_.emplace(sender, index);
        locationsBySender_.emplace_back();
    } else {
        index = found->second;
    }
    locationsBySender_[index].emplace_back(location);
    known_.emplace(location);
    return Outcome::added;
}

std::vector<std::string> SsdpLocationCollector::fetchOrder() const {
    std::vector<std::string> order;
    order.reserve(known_.size());
    std::size_t rounds = 0;
    for (const auto& locations : locationsBySender_) {
        rounds = std::max(rounds, locations.size());
    }
    // Lists [a1, a2, a3] and [b1] give a1, b1, a2, a3.
    for (std::size_t round = 0; round < rounds; ++round) {
        for (const auto& locations : locationsBySender_) {
            if (round < locations.size()) {
                order.push_back(locations[round]);
            }
        }
    }
    return order;
}

}  // namespace pelora
