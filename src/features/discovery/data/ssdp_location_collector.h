#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace pelora {

// What one SSDP scan keeps of the answers it receives, whatever their number.
struct SsdpLimits {
    // Distinct LOCATIONs kept from one sender.
    std::size_t maxLocationsPerSender = 8;
    // Senders kept; with the above, at most 1,024 LOCATIONs per scan.
    std::size_t maxSenders = 128;
    // Longer LOCATIONs are ignored.
    std::size_t maxLocationLength = 2048;
    // Device descriptions fetched at the same time.
    std::size_t maxConcurrentFetches = 8;
};

// The distinct LOCATIONs of one scan, grouped by the address that sent them. A LOCATION
// is kept only when it is an http URL whose host is its sender's address, so that an
// answer can make the program fetch from nowhere but the host that sent it. Every
// operation takes constant time, so a flood of answers costs only the reading.
class SsdpLocationCollector {
  public:
    enum class Outcome {
        added,
        duplicate,
        // Not http, or a host other than the sender's address (another host, loopback,
        // none at all).
        notFromSender,
        // Too long, or its sender or the scan has reached its bound.
        overLimit,
    };

    explicit SsdpLocationCollector(SsdpLimits limits = {});

    // `sender`: the text form of the answer's source address.
    Outcome add(std::string_view sender, std::string_view location);

    // Round by round: the first LOCATION of every sender in the order the senders were
    // first heard, then the second of every sender, and so on. A sender with many
    // LOCATIONs therefore never delays the first one of another.
    std::vector<std::string> fetchOrder() const;

    bool empty() const { return known_.empty(); }

    // True when `location` is an http URL whose host is exactly `sender`.
    static bool isFromSender(std::string_view location, std::string_view sender);

  private:
    // Lets the sets be searched with a string_view, without a copy per answer.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };

    SsdpLimits limits_;
    std::unordered_set<std::string, TextHash, std::equal_to<>> known_;
    std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> senderIndex_;
    std::vector<std::vector<std::string>> locationsBySender_;
};

}  // namespace pelora
