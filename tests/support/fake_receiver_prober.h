#pragma once

#include <string>
#include <vector>

#include "features/discovery/data/manual_receiver_prober.h"
#include "features/discovery/domain/receiver_prober.h"

namespace pelora::testing {

// A prober that sends nothing: it builds the receiver as the real one does, answers
// `reachable` and records what it was asked.
class FakeReceiverProber : public ReceiverProber {
  public:
    struct Probe {
        std::string ip;
        std::string name;
        CastProtocolType protocol;
    };

    Task<ManualReceiverProbeResult> probe(std::string ip, std::string name,
                                          CastProtocolType protocol) const override {
        probes.push_back({ip, name, protocol});
        co_return ManualReceiverProbeResult{
            reachable, ManualReceiverProber::buildReceiver(ip, name, protocol)};
    }

    bool reachable = true;
    mutable std::vector<Probe> probes;
};

}  // namespace pelora::testing
