#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>

#include "core/async/gobject_ptr.h"
#include "core/async/task.h"

namespace pelora {

// A connection to a message bus, or why there is none.
struct BusConnection {
    GObjectPtr<GDBusConnection> connection;
    std::string failure;
};

// The desktop's session bus, or the bus listening at `address` (tests give their own).
// Never raises: a missing bus comes back as an empty connection with the reason.
Task<BusConnection> connectToSessionBus(std::optional<std::string> address);

}  // namespace pelora
