/*
 * Gives lifecycle tests a D-Bus session they control. PrivateBus starts a dbus-daemon and
 * publishes its address; StandInInhibitPortal connects there as an ordinary client, exports the
 * Inhibit interface and claims the portal's name. Calls arrive through onCall while the test turns
 * the main loop, are recorded, and are then answered, kept, refused or left open according to the
 * mode. An answered Inhibit registers a request object that stays until its Close call or the end
 * of the portal. The bus has to be running before a portal is built on it.
 */
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/async/main_loop.h"
#include "support/scratch_dir.h"

namespace pelora::testing {

// A message bus of the test's own: a dbus-daemon child listening on a socket in a
// scratch directory, with a policy that lets anyone own any name. Ended with the object.
class PrivateBus {
  public:
    PrivateBus() {
        const std::string config = dir_.join("bus.conf");
        dir_.writeFile("bus.conf",
                       "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                       "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/"
                       "busconfig.dtd\">\n<busconfig><type>session</type><listen>unix:dir=" +
                           dir_.path() +
                           "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
        // configArg keeps alive the text that argv points into. With --nofork, pid_ is the daemon
        // itself rather than a parent that exits, and --print-address=1 writes the address to
        // standard output, which is the pipe read below.
        const std::string configArg = "--config-file=" + config;
        const char* argv[] = {"dbus-daemon", configArg.c_str(),   "--nofork",
                              "--nopidfile", "--print-address=1", nullptr};
        gint out = -1;
        GError* error = nullptr;
        // The child is left unreaped for the destructor's waitpid. A failed start is reported with
        // ADD_FAILURE, because the ASSERT macros cannot return from a constructor, and leaves
        // address_ empty.
        if (!g_spawn_async_with_pipes(
                nullptr, const_cast<char**>(argv), nullptr,
                static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                         G_SPAWN_STDERR_TO_DEV_NULL),
                nullptr, nullptr, &pid_, nullptr, &out, nullptr, &error)) {
            ADD_FAILURE() << "dbus-daemon: " << error->message;
            g_error_free(error);
            return;
        }
        char c = 0;
        // Reads one byte at a time up to the newline and so blocks until the daemon has printed
        // its address, which means it is listening when the constructor returns. If the daemon
        // exits early, read returns 0 and the loop ends.
        while (read(out, &c, 1) == 1 && c != '\n') {
            address_ += c;
        }
        close(out);
        if (address_.empty()) {
            ADD_FAILURE() << "dbus-daemon gave no address";
        }
    }
    ~PrivateBus() {
        if (pid_ > 0) {
            // waitpid both reaps the child and holds the destructor until the daemon is gone, so
            // dir_, destroyed after this body, is no longer in use.
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            g_spawn_close_pid(pid_);
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when the daemon could not be started.
    const std::string& address() const { return address_; }

  private:
    ScratchDir dir_;
    GPid pid_ = 0;
    std::string address_;
};

// The desktop's inhibit portal as a test needs it: exports the Inhibit interface on the
// portal's object, owns the portal's name, hands out request objects whose Close removes
// them, and records every call. It can answer at once, hold its answers, fail them, or
// never answer.
class StandInInhibitPortal {
  public:
    // Decides what happens to an Inhibit call when it arrives; a later change does not touch calls
    // already held, and Close is answered in every mode.
    enum class Mode { answer, hold, fail, silent };

    struct InhibitCall {
        std::string sender;
        std::string window;
        guint32 flags = 0;
        std::optional<std::string> reason;
    };

    // With ownName false the object is exported without claiming the name, so it can be reached
    // only by the connection's unique name.
    explicit StandInInhibitPortal(const std::string& busAddress, bool ownName = true) {
        GError* error = nullptr;
        // A connection of its own, not the one shared by the process. MESSAGE_BUS_CONNECTION makes
        // it greet the bus and get a unique name, which calls such as RequestName need.
        connection_ = g_dbus_connection_new_for_address_sync(
            busAddress.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (connection_ == nullptr) {
            ADD_FAILURE() << "portal connection: " << error->message;
            g_error_free(error);
            return;
        }
        nodes_ = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.portal.Inhibit'><method name='Inhibit'>"
            "<arg type='s' name='window' direction='in'/><arg type='u' name='flags' "
            "direction='in'/><arg type='a{sv}' name='options' direction='in'/>"
            "<arg type='o' name='handle' direction='out'/></method></interface>"
            "<interface name='org.freedesktop.portal.Request'><method name='Close'/>"
            "</interface></node>",
            nullptr);
        static const GDBusInterfaceVTable vtable{
            &StandInInhibitPortal::onCall, nullptr, nullptr, {}};
        // The object is exported before the name is claimed, so a client that sees the name finds
        // the interface in place. Calls are dispatched on this thread's main context, so the test
        // must turn the loop to get an answer.
        portalObject_ = g_dbus_connection_register_object(
            connection_, "/org/freedesktop/portal/desktop", nodes_->interfaces[0], &vtable, this,
            nullptr, &error);
        EXPECT_NE(portalObject_, 0u) << (error ? error->message : "");
        g_clear_error(&error);
        if (ownName) {
            GVariant* reply = g_dbus_connection_call_sync(
                connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
            EXPECT_NE(reply, nullptr) << (error ? error->message : "");
            g_clear_error(&error);
            if (reply) {
                g_variant_unref(reply);
            }
        }
    }
    ~StandInInhibitPortal() {
        // Held calls are answered first, because each answer adds an object to requests_, which
        // the loop below then unregisters with the others. This needs the connection open, so
        // closing comes later.
        releaseHeld();
        for (auto& [path, id] : requests_) {
            g_dbus_connection_unregister_object(connection_, id);
        }
        if (connection_) {
            if (portalObject_ != 0) {
                g_dbus_connection_unregister_object(connection_, portalObject_);
            }
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
        if (nodes_) {
            g_dbus_node_info_unref(nodes_);
        }
        drainPendingEvents();
    }
    StandInInhibitPortal(const StandInInhibitPortal&) = delete;
    StandInInhibitPortal& operator=(const StandInInhibitPortal&) = delete;

    void setMode(Mode mode) { mode_ = mode; }
    // Answers the held Inhibit calls, in order.
    void releaseHeld() {
        // held_ is emptied before the first answer. The calls succeed whatever mode_ is now, since
        // answerInhibit does not look at it.
        for (auto* invocation : std::exchange(held_, {})) {
            answerInhibit(invocation);
        }
    }
    std::size_t heldCount() const { return held_.size(); }

    const std::vector<InhibitCall>& inhibitCalls() const { return inhibitCalls_; }
    const std::vector<std::string>& closedHandles() const { return closed_; }
    // Request objects that exist now: inhibitions in force.
    std::vector<std::string> openHandles() const {
        std::vector<std::string> paths;
        for (const auto& [path, id] : requests_) {
            paths.push_back(path);
        }
        return paths;
    }
    // The journal of calls: "Inhibit" and "Close <handle>".
    const std::vector<std::string>& journal() const { return journal_; }

  private:
    static void onCall(GDBusConnection*, const gchar* sender, const gchar* objectPath,
                       const gchar* interfaceName, const gchar* methodName, GVariant* parameters,
                       GDBusMethodInvocation* invocation, gpointer self) {
        auto* portal = static_cast<StandInInhibitPortal*>(self);
        // Both interfaces share this handler and each has a single method, so the interface name
        // is enough to tell them apart.
        if (g_str_equal(interfaceName, "org.freedesktop.portal.Inhibit")) {
            portal->onInhibit(sender, parameters, invocation);
        } else {
            portal->onClose(objectPath, invocation);
        }
        static_cast<void>(methodName);
    }

    void onInhibit(const gchar* sender, GVariant* parameters, GDBusMethodInvocation* invocation) {
        InhibitCall call;
        call.sender = sender;
        const gchar* window = nullptr;
        GVariant* options = nullptr;
        // window is borrowed from parameters, while options is a new reference that must be
        // released. reason points into options and is therefore copied before the unref.
        g_variant_get(parameters, "(&su@a{sv})", &window, &call.flags, &options);
        call.window = window;
        const gchar* reason = nullptr;
        if (g_variant_lookup(options, "reason", "&s", &reason)) {
            call.reason = reason;
        }
        g_variant_unref(options);
        // Recorded before the mode is looked at, so refused and unanswered calls count too.
        inhibitCalls_.push_back(call);
        journal_.push_back("Inhibit");
        switch (mode_) {
            case Mode::answer:
                answerInhibit(invocation);
                break;
            case Mode::hold:
                // The handler owns the invocation and gives that reference up by answering, so
                // here it stays owned until releaseHeld.
                held_.push_back(invocation);
                break;
            case Mode::fail:
                g_dbus_method_invocation_return_dbus_error(
                    invocation, "org.freedesktop.portal.Error.NotAllowed", "refusé");
                break;
            case Mode::silent:
                // Never answered; freed with the portal.
                silent_.push_back(GObjectPtrLike(invocation));
                break;
        }
    }

    void answerInhibit(GDBusMethodInvocation* invocation) {
        // Counted from 1 within each portal: the first path ends in t1, the second in t2. The
        // object is registered before the reply goes out, so a Close sent at once finds it.
        const std::string path =
            "/org/freedesktop/portal/desktop/request/t" + std::to_string(++counter_);
        static const GDBusInterfaceVTable vtable{
            &StandInInhibitPortal::onCall, nullptr, nullptr, {}};
        const guint id = g_dbus_connection_register_object(
            connection_, path.c_str(), nodes_->interfaces[1], &vtable, this, nullptr, nullptr);
        requests_.emplace_back(path, id);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
    }

    void onClose(const gchar* objectPath, GDBusMethodInvocation* invocation) {
        closed_.emplace_back(objectPath);
        journal_.push_back(std::string("Close ") + objectPath);
        for (auto it = requests_.begin(); it != requests_.end(); ++it) {
            if (it->first == objectPath) {
                g_dbus_connection_unregister_object(connection_, it->second);
                // Erasing makes the iterator invalid, hence the break; no second entry can match,
                // as the counter gives each path once.
                requests_.erase(it);
                break;
            }
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    // An invocation that is never answered still has to be released.
    struct GObjectPtrLike {
        explicit GObjectPtrLike(GDBusMethodInvocation* i) : invocation(i) {}
        // Emptying the source keeps a single owner when silent_ grows and moves its elements;
        // otherwise the invocation would be released twice.
        GObjectPtrLike(GObjectPtrLike&& other) noexcept
            : invocation(std::exchange(other.invocation, nullptr)) {}
        GObjectPtrLike& operator=(GObjectPtrLike&&) = delete;
        ~GObjectPtrLike() {
            if (invocation) {
                g_object_unref(invocation);
            }
        }
        GDBusMethodInvocation* invocation;
    };

    GDBusConnection* connection_ = nullptr;
    GDBusNodeInfo* nodes_ = nullptr;
    guint portalObject_ = 0;
    Mode mode_ = Mode::answer;
    int counter_ = 0;
    std::vector<InhibitCall> inhibitCalls_;
    std::vector<std::string> closed_;
    std::vector<std::string> journal_;
    std::vector<std::pair<std::string, guint>> requests_;
    std::vector<GDBusMethodInvocation*> held_;
    std::vector<GObjectPtrLike> silent_;
};

}  // namespace pelora::testing
