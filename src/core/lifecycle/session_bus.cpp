/*
 * Opens a D-Bus connection through GIO's asynchronous calls and returns either the connection or a
 * failure text, so callers test the result instead of catching a GError.
 */
#include "core/lifecycle/session_bus.h"

#include "core/async/gio_awaiter.h"

namespace pelora {

Task<BusConnection> connectToSessionBus(std::optional<std::string> address) {
    GError* error = nullptr;
    GDBusConnection* connection = nullptr;
    if (address) {
        // A private address needs both flags: the client side of the authentication, and the
        // registration with the message bus that g_bus_get() does by itself.
        auto result = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
            g_dbus_connection_new_for_address(
                address->c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, cb, data);
        });
        connection = g_dbus_connection_new_for_address_finish(result.get(), &error);
    } else {
        auto result = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
            g_bus_get(G_BUS_TYPE_SESSION, nullptr, cb, data);
        });
        connection = g_bus_get_finish(result.get(), &error);
    }
    BusConnection bus;
    if (connection == nullptr) {
        bus.failure = error && error->message ? error->message : "erreur inconnue";
        g_clear_error(&error);
        co_return bus;
    }
    // Both finish functions return a reference the caller owns, so it is adopted without adding
    // another.
    bus.connection = GObjectPtr<GDBusConnection>::adopt(connection);
    co_return bus;
}

}  // namespace pelora
