/*
 * Turns a wanted on/off flag into calls to the desktop's inhibit portal. setEnabled() records the
 * flag and lets a single apply() pass run, which loops until the last request matches the flag.
 * Each round gets the bus, then either inhibits and stores the returned handle or closes the
 * stored one. Calls that arrive during a pass wait for it to end.
 */
#include "core/lifecycle/wakelock_service.h"

#include <utility>

#include "core/async/gio_awaiter.h"
#include "core/lifecycle/session_bus.h"
#include "core/utils/app_logger.h"

namespace pelora {
namespace {

constexpr AppLogger kLogger("WakelockService");

// Accepts null, and frees the error: the caller's pointer must not be used afterwards.
std::string takeMessage(GError* error) {
    std::string message = error && error->message ? error->message : "erreur inconnue";
    g_clear_error(&error);
    return message;
}

}  // namespace

WakelockService::WakelockService(WakelockOptions options) : options_(std::move(options)) {}

Task<void> WakelockService::setEnabled(bool enabled) {
    // Keeps the service alive across the suspensions below, even if its last outside owner lets go
    // meanwhile.
    auto self = shared_from_this();
    if (enabled == enabled_) {
        co_return;
    }
    enabled_ = enabled;
    if (applying_) {
        // The running pass picks the new flag up before it ends.
        auto running = applying_;
        co_await running->wait();
        co_return;
    }
    auto done = std::make_shared<Completer<void>>();
    applying_ = done;
    co_await apply();
    // Reset before completing, so a waiter that calls setEnabled() again starts a new pass rather
    // than waiting on a finished one.
    applying_.reset();
    done->complete();
}

// Suppose the flag goes off while Inhibit is being answered: requested_ is true and enabled_
// false, so the loop runs again and closes the handle just obtained. If it goes off and on again
// in that time, the two match and the loop ends with the inhibition kept.
Task<void> WakelockService::apply() {
    auto self = shared_from_this();
    // One pass at a time: a flag changed while the desktop answers is applied next,
    // so a release never overtakes the inhibition it releases.
    while (requested_ != enabled_) {
        const bool target = enabled_;
        // Set before the awaits and left as it is on failure, so a failed call ends the loop
        // instead of being retried endlessly.
        requested_ = target;
        GDBusConnection* bus = co_await busConnection();
        if (bus == nullptr) {
            continue;
        }
        if (target) {
            if (!handle_) {
                handle_ = co_await inhibit(bus);
            }
        } else if (auto handle = std::exchange(handle_, std::nullopt)) {
            co_await release(bus, *handle);
        }
    }
}

// Returns a borrowed pointer, or null without a bus. A failed connection is remembered, so later
// calls return null at once and the warning is not repeated.
Task<GDBusConnection*> WakelockService::busConnection() {
    auto self = shared_from_this();
    if (bus_ && g_dbus_connection_is_closed(bus_.get())) {
        // The bus went away with whatever it held; a new connection starts afresh.
        bus_.reset();
        handle_.reset();
    }
    if (bus_ || busUnavailable_) {
        co_return bus_.get();
    }
    BusConnection bus = co_await connectToSessionBus(options_.busAddress);
    if (!bus.connection) {
        busUnavailable_ = true;
        kLogger.warning("Bus de session indisponible, mise en veille non bloquée : " + bus.failure);
        co_return nullptr;
    }
    bus_ = std::move(bus.connection);
    co_return bus_.get();
}

Task<std::optional<std::string>> WakelockService::inhibit(GDBusConnection* bus) {
    auto self = shared_from_this();
    // Holds a reference for the whole call, whatever happens to bus_ during the wait.
    auto keep = GObjectPtr<GDBusConnection>::share(bus);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "reason", g_variant_new_string(kReason));
    // The arguments are an empty parent window, the flags and the options; this also consumes the
    // builder. The resulting variant is floating, and the D-Bus call takes it over.
    GVariant* parameters = g_variant_new("(sua{sv})", "", kInhibitIdleFlag, &options);
    auto result = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
        g_dbus_connection_call(bus, options_.portalBusName.c_str(), kPortalObjectPath,
                               kInhibitInterface, "Inhibit", parameters, G_VARIANT_TYPE("(o)"),
                               // The portal is started on demand on most desktops; the
                               // call's time limit still bounds the wait.
                               G_DBUS_CALL_FLAGS_NONE,
                               static_cast<gint>(options_.callTimeout.count()), nullptr, cb, data);
    });
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(bus, result.get(), &error);
    if (reply == nullptr) {
        kLogger.warning("Portail d'inhibition indisponible : " + takeMessage(error));
        co_return std::nullopt;
    }
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    // The "&o" format lends a pointer into the reply, so the path is copied before the reply is
    // released.
    std::string handle = path;
    g_variant_unref(reply);
    kLogger.info("Mise en veille de l'écran bloquée (" + handle + ")");
    co_return handle;
}

// The caller has already emptied handle_, so a failed Close is only logged and the service no
// longer counts the inhibition as held.
Task<void> WakelockService::release(GDBusConnection* bus, std::string handle) {
    auto self = shared_from_this();
    auto keep = GObjectPtr<GDBusConnection>::share(bus);
    auto result = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
        // No auto-start here: a portal that is not running is not launched just to close a
        // request.
        g_dbus_connection_call(bus, options_.portalBusName.c_str(), handle.c_str(),
                               kRequestInterface, "Close", nullptr, nullptr,
                               G_DBUS_CALL_FLAGS_NO_AUTO_START,
                               static_cast<gint>(options_.callTimeout.count()), nullptr, cb, data);
    });
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(bus, result.get(), &error);
    if (reply == nullptr) {
        kLogger.warning("Libération de l'inhibition impossible : " + takeMessage(error));
        co_return;
    }
    g_variant_unref(reply);
    kLogger.info("Mise en veille de l'écran de nouveau permise");
}

}  // namespace pelora
