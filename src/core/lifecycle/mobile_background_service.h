#pragma once

#include <string>

#include "core/async/task.h"

namespace pelora {

// Keeps a cast going while the application is in the background on a phone. On the
// desktop the application is never suspended, so both operations complete at once and
// do nothing.
class MobileBackgroundService {
  public:
    virtual ~MobileBackgroundService() = default;

    virtual Task<void> start(std::string notificationText);
    virtual Task<void> stop();
};

}  // namespace pelora
