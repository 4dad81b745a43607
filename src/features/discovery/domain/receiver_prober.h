#pragma once

#include <string>

#include "core/async/task.h"
#include "features/discovery/domain/cast_protocol_type.h"
#include "features/discovery/domain/tv_receiver.h"

namespace pelora {

struct ManualReceiverProbeResult {
    bool reachable = false;  // a TCP connection to the receiver's port opened in time
    TvReceiver receiver;     // always built, whatever the answer
};

// Turns an address typed by the user into a receiver and tells whether it answers.
class ReceiverProber {
  public:
    virtual ~ReceiverProber() = default;

    // Never fails.
    virtual Task<ManualReceiverProbeResult> probe(std::string ip, std::string name,
                                                  CastProtocolType protocol) const = 0;
};

}  // namespace pelora
