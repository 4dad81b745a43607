#include "core/lifecycle/wakelock_service.h"

#include <utility>

#include "core/async/gio_awaiter.h"
#include "core/lifecycle/session_bus.h"
#include "core/utils/app_logger.h"

namespace pelora {
namespace {

constexpr AppLogger kLogger("WakelockService");

std::string takeMessage(GError* error) {
    std::string message = error && error->message ? error->message : "erreur inconnue";
    g_clear_error(&error);
    return message;
}

}  // namespace

WakelockService::WakelockService(WakelockOptions options) : options_(std::move(options)) {}

Task<void> WakelockService::setEnabled(bool enabled) {
    auto self = shared_from_this();
    if (enabled == _enabled) {
        co_return;
    }
    _enabled = enabled;
    if (_applying) {
        // The running pass picks the new flag up before it ends.
        auto running = _applying;
        co_await running->wait();
        co_return;
    }
    auto done = std::make_shared<Completer<void>>();
    _applying = done;
    co_await _apply();
    _applying.reset();
    done->complete();
}

Task<void> WakelockService::_apply() {
    auto self = shared_from_this();
    // One pass at a time: a flag changed while the desktop answers is applied next,
    // so a release never overtakes the inhibition it releases.
    while (_requested != _enabled) {
        const bool target = _enabled;
        _requested = target;
        GDBusConnection* bus = co_await _connection();
        if (bus == nullptr) {
            continue;
        }
        if (target) {
            if (!_handle) {
                _handle = co_await _inhibit(bus);
            }
        } else if (auto handle = std::exchange(_handle, std::nullopt)) {
            co_await _release(bus, *handle);
        }
    }
}

Task<GDBusConnection*> WakelockService::_connection() {
    auto self = shared_from_this();
    if (_bus && g_dbus_connection_is_closed(_bus.get())) {
        // The bus went away with whatever it held; a new connection starts afresh.
        _bus.reset();
        _handle.reset();
    }
    if (_bus || _busUnavailable) {
        co_return _bus.get();
    }
    BusConnection bus = co_await connectToSessionBus(options_.busAddress);
    if (!bus.connection) {
        _busUnavailable = true;
        kLogger.warning("Bus de session indisponible, mise en veille non bloquée : " + bus.failure);
        co_return nullptr;
    }
    _bus = std::move(bus.connection);
    co_return _bus.get();
}

Task<std::optional<std::string>> WakelockService::_inhibit(GDBusConnection* bus) {
    auto self = shared_from_this();
    auto keep = GObjectPtr<GDBusConnection>::share(bus);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "reason", g_variant_new_string(kReason));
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
    std::string handle = path;
    g_variant_unref(reply);
    kLogger.info("Mise en veille de l'écran bloquée (" + handle + ")");
    co_return handle;
}

Task<void> WakelockService::_release(GDBusConnection* bus, std::string handle) {
    auto self = shared_from_this();
    auto keep = GObjectPtr<GDBusConnection>::share(bus);
    auto result = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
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
