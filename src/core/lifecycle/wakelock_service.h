#pragma once

#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/async/completer.h"
#include "core/async/gobject_ptr.h"
#include "core/async/task.h"

namespace pelora {

struct WakelockOptions {
    // The bus the inhibit portal is on; absent: the session bus of the desktop.
    std::optional<std::string> busAddress{};
    std::string portalBusName = "org.freedesktop.portal.Desktop";
    // Limit of one call to the portal, so that a portal that never answers cannot hold
    // up whoever awaits setEnabled().
    std::chrono::milliseconds callTimeout = std::chrono::seconds(5);
};

// Keeps the screen awake while a cast is under way, through the desktop's inhibit
// portal: an Inhibit request with the idle flag, released by closing the request handle
// the portal returned. Every failure of the desktop (no session bus, no portal, a refused
// call) is ignored; the flag follows the caller all the same.
class WakelockService : public std::enable_shared_from_this<WakelockService> {
  public:
    static constexpr guint32 kInhibitIdleFlag = 8;
    static constexpr const char* kPortalObjectPath = "/org/freedesktop/portal/desktop";
    static constexpr const char* kInhibitInterface = "org.freedesktop.portal.Inhibit";
    static constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
    static constexpr const char* kReason = "Diffusion en cours";

    explicit WakelockService(WakelockOptions options = {});

    // Stores the flag and asks the desktop to keep the screen awake or to let it sleep.
    // Nothing happens when the flag is already that value. Completes once the desktop
    // has been told the latest flag (or failed to be); never raises.
    Task<void> setEnabled(bool enabled);

    bool isEnabled() const { return enabled_; }
    // The portal's handle of the inhibition currently held, if any.
    const std::optional<std::string>& inhibitionHandle() const { return handle_; }

  private:
    Task<void> apply();
    Task<GDBusConnection*> busConnection();
    Task<std::optional<std::string>> inhibit(GDBusConnection* bus);
    Task<void> release(GDBusConnection* bus, std::string handle);

    WakelockOptions options_;
    bool enabled_ = false;
    // What the desktop was last asked for.
    bool requested_ = false;
    std::optional<std::string> handle_;
    GObjectPtr<GDBusConnection> bus_;
    bool busUnavailable_ = false;
    // Completed when the running apply() has caught up with enabled_.
    std::shared_ptr<Completer<void>> applying_;
};

}  // namespace pelora
