#pragma once

#include <vector>

#include "core/async/task.h"
#include "features/discovery/domain/tv_receiver.h"

namespace pelora {

// A source that looks for receivers when asked and answers with what it found.
class ReceiverScanner {
  public:
    virtual ~ReceiverScanner() = default;

    // The receivers found, possibly none. Never fails.
    virtual Task<std::vector<TvReceiver>> scan() = 0;
};

}  // namespace pelora
