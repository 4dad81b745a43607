#pragma once

#include <chrono>
#include <string>

#include "core/async/task.h"
#include "features/discovery/domain/cast_protocol_type.h"
#include "features/discovery/domain/receiver_prober.h"
#include "features/discovery/domain/tv_receiver.h"

namespace pelora {

struct ManualReceiverProberTimings {
    std::chrono::milliseconds connectTimeout = std::chrono::seconds(2);
};

// Turns an address typed by the user into a receiver and tells whether something
// accepts connections on the family's default port there. Nothing is sent.
class ManualReceiverProber : public ReceiverProber {
  public:
    explicit ManualReceiverProber(ManualReceiverProberTimings timings = {});

    // Never fails.
    Task<ManualReceiverProbeResult> probe(std::string ip, std::string name,
                                          CastProtocolType protocol) const override;

    // The receiver for a typed address, name and family.
    static TvReceiver buildReceiver(const std::string& ip, const std::string& name,
                                    CastProtocolType protocol);

  private:
    ManualReceiverProberTimings timings_;
};

}  // namespace pelora
