#include "core/async/task.h"

#include "core/utils/app_logger.h"

namespace pelora::detail {

namespace {
constexpr AppLogger kLogger("Task");
}

void reportUnobservedFailure(const std::exception_ptr& error) noexcept {
    try {
        kLogger.error("Échec d'une tâche non attendue", error);
    } catch (...) {
        // Logging must never end the program.
    }
}

}  // namespace pelora::detail
