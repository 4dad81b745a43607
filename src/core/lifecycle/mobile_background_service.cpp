/*
 * Neither coroutine has a suspension point, so the tasks they return are already finished.
 */
#include "core/lifecycle/mobile_background_service.h"

namespace pelora {

Task<void> MobileBackgroundService::start(std::string notificationText) {
    static_cast<void>(notificationText);
    co_return;
}

Task<void> MobileBackgroundService::stop() {
    co_return;
}

}  // namespace pelora
