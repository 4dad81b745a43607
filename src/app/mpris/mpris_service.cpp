/*
 * Publishes the player on the session bus under the MPRIS interfaces, so that media keys and
 * desktop controls can drive it. start() connects, registers two interfaces on one object path,
 * takes a first snapshot of the properties and then asks for the bus name; stop() undoes this and
 * is final. Incoming calls pass through Callbacks to the root or player handlers. In the other
 * direction, a change in the session, playlist or discovery state leads to a fresh snapshot, and
 * its difference from the last announced one goes out as PropertiesChanged. Jumps in position go
 * out separately as Seeked.
 */
#include "app/mpris/mpris_service.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>
#include <vector>

#include "core/constants/openable_video_types.h"
#include "core/lifecycle/session_bus.h"
#include "core/utils/app_logger.h"
#include "core/utils/glib_string.h"
#include "features/cast_protocols/application/playback_control_rules.h"
#include "features/cast_protocols/application/playback_session_providers.h"
#include "features/discovery/application/discovery_providers.h"
#include "features/playlist/application/playlist_providers.h"

namespace pelora {
namespace {

constexpr AppLogger kLogger("MprisService");

// start() registers these interfaces by index, so the root interface must stay first and the
// player second. GIO checks incoming calls and property access against this text, which is why the
// handlers can unpack parameters without testing their types.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/>
      <arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="readwrite"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

// Builds an "as" variant from a range of string views. The result is a floating reference, which
// GIO takes over when a property getter returns it.
template <typename Strings>
GVariant* stringList(const Strings& values) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_STRING_ARRAY);
    for (const std::string_view value : values) {
        // A string_view need not end in a null byte, so it goes through a std::string before GLib
        // reads it as a C string.
        g_variant_builder_add(&builder, "s", std::string(value).c_str());
    }
    return g_variant_builder_end(&builder);
}

// Runs when the name cannot be had or is lost later. It logs and leaves the objects registered, so
// isExported() stays true without the name.
void onNameLost(GDBusConnection*, const gchar* name, gpointer) {
    kLogger.warning(std::string("Nom de bus indisponible pour les contrôles multimédia : ") + name);
}

}  // namespace

// The bus calls in through these; each registration holds a weak reference to the
// service, dropped by GIO once no call can come any more.
struct MprisService::Callbacks {
    // The returned shared pointer keeps the service alive for the length of one bus call, even if
    // a hook drops the last other owner meanwhile. A stopped service counts as gone.
    static std::shared_ptr<MprisService> service(gpointer data) {
        auto service = static_cast<std::weak_ptr<MprisService>*>(data)->lock();
        return service && !service->stopped_ ? service : nullptr;
    }
    static void forget(gpointer data) { delete static_cast<std::weak_ptr<MprisService>*>(data); }

    static void call(GDBusConnection*, const gchar*, const gchar*, const gchar* interfaceName,
                     const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                     gpointer data) {
        auto self = service(data);
        if (!self) {
            // An invocation has to be answered on this path too, or the client would wait until
            // its call times out.
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.DBus.Error.Failed", "Lecteur arrêté");
            return;
        }
        if (g_str_equal(interfaceName, kRootInterface)) {
            self->onRootCall(method, invocation);
        } else {
            self->onPlayerCall(method, parameters, invocation);
        }
    }
    static GVariant* get(GDBusConnection*, const gchar*, const gchar*, const gchar* interfaceName,
                         const gchar* property, GError** error, gpointer data) {
        auto self = service(data);
        GVariant* value = nullptr;
        if (self) {
            value = g_str_equal(interfaceName, kRootInterface) ? self->rootProperty(property)
                                                               : self->playerProperty(property);
        }
        // GIO expects the error to be set whenever a getter returns null. Null stands here both
        // for an unknown name and for a service that is gone.
        if (value == nullptr) {
            g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY,
                        "Propriété inconnue : %s", property);
        }
        return value;
    }
    // The interface name is ignored because the introspection text declares writable properties on
    // the player interface alone.
    static gboolean set(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* property, GVariant* value, GError** error, gpointer data) {
        auto self = service(data);
        if (!self) {
            g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "Lecteur arrêté");
            return FALSE;
        }
        return self->setPlayerProperty(property, value, error);
    }
};

MprisService::MprisService(Registry& registry, MprisShellHooks hooks, MprisOptions options)
    : registry_(registry), hooks_(std::move(hooks)), options_(std::move(options)) {}

MprisService::~MprisService() {
    stop();
}

Task<void> MprisService::start() {
    // Keeps the service alive while the connection is awaited. The service must therefore be owned
    // by a shared_ptr before start() is called.
    auto self = shared_from_this();
    BusConnection bus = co_await connectToSessionBus(options_.busAddress);
    // The wait above gives other code time to run: stop() may have been called, or another start()
    // may have finished the export. Going on would register the objects after shutdown or a second
    // time.
    if (stopped_ || isExported()) {
        co_return;
    }
    if (!bus.connection) {
        kLogger.info("Pas de bus de session, pas de contrôles multimédia : " + bus.failure);
        co_return;
    }
    bus_ = std::move(bus.connection);
    nodes_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable{
        &Callbacks::call, &Callbacks::get, &Callbacks::set, {}};
    GError* error = nullptr;
    // Each registration gets its own heap-allocated weak_ptr, because forget() deletes the one it
    // is given. Sharing one between the two would delete it twice.
    rootObject_ = g_dbus_connection_register_object(bus_.get(), kObjectPath, nodes_->interfaces[0],
                                                    &vtable, new std::weak_ptr<MprisService>(self),
                                                    &Callbacks::forget, &error);
    if (rootObject_ != 0) {
        playerObject_ = g_dbus_connection_register_object(
            bus_.get(), kObjectPath, nodes_->interfaces[1], &vtable,
            new std::weak_ptr<MprisService>(self), &Callbacks::forget, &error);
    }
    // Covers a failure of either registration, since the player is not tried when the root object
    // fails. stop() then withdraws a root object that did register, and it also sets stopped_, so
    // a later start() on this instance exports nothing.
    if (playerObject_ == 0) {
        kLogger.warning(std::string("Contrôles multimédia non exportés : ") +
                        (error ? error->message : "erreur inconnue"));
        g_clear_error(&error);
        stop();
        co_return;
    }
    watchStates();
    // The baseline for later comparisons. announceChanges() dereferences it as soon as the player
    // object is registered, so it has to be filled before a state change arrives; a co_await
    // between the registration and this line would open that gap.
    announced_ = currentProperties();
    // The name comes last, so a client that reacts to its appearance finds both interfaces already
    // in place.
    nameOwner_ = g_bus_own_name_on_connection(bus_.get(), options_.busName.c_str(),
                                              G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, &onNameLost,
                                              nullptr, nullptr);
    kLogger.info("Contrôles multimédia exportés sous " + options_.busName);
}

// Can run more than once: after a failed start, on request and again from the destructor. Ids and
// pointers are swapped for their empty value as they are released, so a second run skips them.
// Setting stopped_ first makes a start() still waiting for its connection give up.
void MprisService::stop() {
    stopped_ = true;
    sessionSubscription_.cancel();
    playlistSubscription_.cancel();
    discoverySubscription_.cancel();
    if (nameOwner_ != 0) {
        g_bus_unown_name(std::exchange(nameOwner_, 0));
    }
    if (bus_) {
        // An id of 0 means not registered, which is the case for the player object when its
        // registration failed.
        for (guint* object : {&playerObject_, &rootObject_}) {
            if (*object != 0) {
                g_dbus_connection_unregister_object(bus_.get(), std::exchange(*object, 0));
            }
        }
        // The answer to Quit and the name's release leave before the program does.
        g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
        // Dropped last, because the unregistering and the flush above still need the connection.
        bus_.reset();
    }
    if (nodes_ != nullptr) {
        g_dbus_node_info_unref(std::exchange(nodes_, nullptr));
    }
}

// The listeners hold weak references, so the subscriptions do not keep the service alive. Three
// states are watched because currentProperties() is computed from the three; the session listener
// also needs the previous and next state to recognise a jump.
void MprisService::watchStates() {
    std::weak_ptr<MprisService> weak = weak_from_this();
    const auto announce = [weak](const auto&, const auto&) {
        if (auto self = weak.lock()) {
            self->announceChanges();
        }
    };
    sessionSubscription_ =
        registry_.listen(playbackSessionProvider,
                         [weak](const CastSessionState& previous, const CastSessionState& next) {
                             if (auto self = weak.lock()) {
                                 self->onSessionChanged(previous, next);
                             }
                         });
    playlistSubscription_ = registry_.listen(playlistProvider, announce);
    discoverySubscription_ = registry_.listen(discoveryProvider, announce);
}

// Computed anew from the live states at each call, so permission checks such as canSeek do not
// depend on what was last announced. Of the discovery state, just the presence of a selected
// receiver counts.
MprisPlayerProperties MprisService::currentProperties() {
    return mprisPlayerProperties(
        registry_.read(playbackSessionProvider)->state(), registry_.read(playlistProvider)->state(),
        registry_.read(discoveryProvider)->state().selectedReceiver().has_value());
}

void MprisService::onSessionChanged(const CastSessionState& previous,
                                    const CastSessionState& next) {
    // Property changes go out before Seeked, so that a client learns of a new entry before it gets
    // a position within it.
    announceChanges();
    // Brought to microseconds, the unit of positions on the bus: the default of 3 s becomes
    // 3000000.
    const auto tolerance =
        std::chrono::duration_cast<std::chrono::microseconds>(options_.seekDetection);
    // The exchange consumes the flag, so one requested seek gives one signal. A client's move from
    // 10 s to 11 s lies below the default 3 s tolerance, yet it is announced because seekTo()
    // raised the flag.
    if (isExported() &&
        (std::exchange(seekRequested_, false) || isPositionJump(previous, next, tolerance))) {
        emitSeeked(next.position.count());
    }
}

void MprisService::announceChanges() {
    if (!isExported()) {
        return;
    }
    MprisPlayerProperties now = currentProperties();
    // Compared with what the bus was last told, not with the previous state, so a state change
    // that leaves the properties alike sends nothing.
    const auto names = changedMprisProperties(*announced_, now);
    if (names.empty()) {
        return;
    }
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE_VARDICT);
    for (const char* name : names) {
        g_variant_builder_add(&changed, "{sv}", name, mprisPropertyValue(now, name));
    }
    // Stored after the loop, which still reads the values from now, and before the signal goes
    // out.
    announced_ = std::move(now);
    // The null destination makes this a broadcast. The trailing empty array is the list of
    // invalidated properties: new values are sent along, so clients have nothing to fetch again.
    g_dbus_connection_emit_signal(
        bus_.get(), nullptr, kObjectPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
        g_variant_new("(s@a{sv}@as)", kPlayerInterface, g_variant_builder_end(&changed),
                      g_variant_new_strv(nullptr, 0)),
        nullptr);
}

void MprisService::emitSeeked(std::int64_t position) {
    g_dbus_connection_emit_signal(bus_.get(), nullptr, kObjectPath, kPlayerInterface, "Seeked",
                                  g_variant_new("(x)", position), nullptr);
}

void MprisService::onRootCall(const std::string& method, GDBusMethodInvocation* invocation) {
    // Answered before the hook runs, because quitting may lead to stop(), which gives up the
    // connection.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // The introspection text admits just Raise and Quit on this interface, so whatever is not
    // Raise is Quit.
    const auto& hook = method == "Raise" ? hooks_.raise : hooks_.quit;
    kLogger.info("Contrôles multimédia : " + method);
    if (hook) {
        hook();
    }
}

void MprisService::onPlayerCall(const std::string& method, GVariant* parameters,
                                GDBusMethodInvocation* invocation) {
    // Handled apart from the controls because its answer depends on the argument: openUri()
    // replies with either success or an error.
    if (method == "OpenUri") {
        const gchar* uri = nullptr;
        g_variant_get(parameters, "(&s)", &uri);
        openUri(uri, invocation);
        return;
    }
    // Every control answers at once; what it starts shows in the properties.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    auto session = registry_.read(playbackSessionProvider);
    // Taken once for the whole dispatch. A control that the current state does not allow falls
    // through the chain and is ignored; the client already has its empty reply.
    const MprisPlayerProperties properties = currentProperties();
    const CastPlaybackStatus status = session->state().status;
    if (method == "Seek") {
        gint64 offset = 0;
        g_variant_get(parameters, "(x)", &offset);
        seekBy(offset);
    } else if (method == "SetPosition") {
        const gchar* trackId = nullptr;
        gint64 position = 0;
        // The & in the format borrows the string from parameters instead of copying it, so there
        // is nothing to free.
        g_variant_get(parameters, "(&ox)", &trackId, &position);
        setPosition(trackId, position);
    } else if (method == "Next" && properties.canGoNext) {
        session->playNext().detach();
    } else if (method == "Previous" && properties.canGoPrevious) {
        session->playPrevious().detach();
    } else if (method == "PlayPause" && properties.canPause) {
        session->togglePlayPause().detach();
    } else if (method == "Play" && properties.canPlay && status != CastPlaybackStatus::playing) {
        session->togglePlayPause().detach();
    } else if (method == "Pause" && properties.canPause && status == CastPlaybackStatus::playing) {
        session->togglePlayPause().detach();
    } else if (method == "Stop" && isActive(status)) {
        session->stop().detach();
    }
}

// Moves relative to the current position. A target before the start becomes 0: at 5 s, an offset
// of -10 s gives -5000000, which is raised to 0.
void MprisService::seekBy(std::int64_t offset) {
    const MprisPlayerProperties properties = currentProperties();
    if (!properties.canSeek) {
        return;
    }
    auto session = registry_.read(playbackSessionProvider);
    const CastSessionState& state = session->state();
    const std::int64_t target = std::max<std::int64_t>(0, state.position.count() + offset);
    // At 58 s of a 60 s entry, an offset of +5 s gives 63 s and starts the next entry, or does
    // nothing when there is none. A target of exactly 60 s is still a seek.
    if (target > state.duration.count()) {
        // Past the end is where the next entry starts.
        if (properties.canGoNext) {
            session->playNext().detach();
        }
        return;
    }
    seekTo(target);
}

// Unlike seekBy(), a target outside the entry is ignored, not clamped. Both 0 and the full
// duration are accepted.
void MprisService::setPosition(const std::string& trackId, std::int64_t position) {
    const MprisPlayerProperties properties = currentProperties();
    auto session = registry_.read(playbackSessionProvider);
    // A client that still shows an earlier entry must not move the current one.
    if (!properties.canSeek || !properties.track || properties.track->trackId != trackId ||
        position < 0 || position > session->state().duration.count()) {
        return;
    }
    seekTo(position);
}

void MprisService::seekTo(std::int64_t position) {
    // The session takes the new position at once, and Seeked follows from that change.
    seekRequested_ = true;
    registry_.read(playbackSessionProvider)->seek(std::chrono::microseconds(position)).detach();
    // Normally onSessionChanged() has already consumed the flag during the call above. Clearing it
    // here covers a seek that changed nothing; otherwise the next ordinary position tick would be
    // announced as a seek.
    seekRequested_ = false;
}

void MprisService::openUri(const std::string& uri, GDBusMethodInvocation* invocation) {
    const GCharPtr scheme(g_uri_parse_scheme(uri.c_str()));
    const bool isFile = scheme && g_ascii_strcasecmp(scheme.get(), "file") == 0;
    const GCharPtr path(isFile ? g_filename_from_uri(uri.c_str(), nullptr, nullptr) : nullptr);
    if (!path) {
        g_dbus_method_invocation_return_dbus_error(invocation,
                                                   "org.freedesktop.DBus.Error.InvalidArgs",
                                                   "Seuls les fichiers locaux s'ouvrent ici");
        return;
    }
    std::vector<std::string> paths{path.get()};
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Logged before the vector is moved away on the next line.
    kLogger.info("Contrôles multimédia : ouverture de " + paths.front());
    registry_.read(playlistProvider)->addFilesFromPaths(std::move(paths), true).detach();
}

// Null tells Callbacks::get() that the name is unknown, and it turns that into a D-Bus error.
GVariant* MprisService::rootProperty(const std::string& name) {
    if (name == "CanQuit" || name == "CanRaise") {
        return g_variant_new_boolean(TRUE);
    }
    if (name == "HasTrackList") {
        return g_variant_new_boolean(FALSE);
    }
    if (name == "Identity") {
        return g_variant_new_string("Pelora");
    }
    if (name == "DesktopEntry") {
        return g_variant_new_string("net.quenlo.pelora");
    }
    if (name == "SupportedUriSchemes") {
        return stringList(std::array<std::string_view, 1>{"file"});
    }
    if (name == "SupportedMimeTypes") {
        return stringList(kOpenableVideoMimeTypes);
    }
    return nullptr;
}

GVariant* MprisService::playerProperty(const std::string& name) {
    // Read straight from the session at the moment of the request, because position ticks are not
    // announced and a snapshot would soon be stale.
    if (name == "Position") {
        return g_variant_new_int64(
            registry_.read(playbackSessionProvider)->state().position.count());
    }
    return mprisPropertyValue(currentProperties(), name);
}

bool MprisService::setPlayerProperty(const std::string& name, GVariant* value, GError** error) {
    if (name == "Rate") {
        // Normal speed is the only one; asking for it again is no change.
        return true;
    }
    auto session = registry_.read(playbackSessionProvider);
    const PlaybackControlRules rules = playbackControlRules(
        session->state(), registry_.read(playlistProvider)->state(),
        registry_.read(discoveryProvider)->state().selectedReceiver().has_value());
    // The volume is offered while a cast is under way, as in the window.
    if (name != "Volume" || !rules.volumeShown || !rules.volumeEnabled) {
        // GIO turns this error into the client's reply, so it has to be set before returning
        // false.
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_PROPERTY_READ_ONLY,
                    "Propriété non modifiable maintenant : %s", name.c_str());
        return false;
    }
    // The session keeps the level within 0 to 1.
    session->setVolume(g_variant_get_double(value)).detach();
    // Reports that the request was accepted; the volume change itself runs detached and may still
    // be under way.
    return true;
}

}  // namespace pelora
