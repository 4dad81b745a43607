/*
 * Acts as a tray watcher on the session bus and drives the menu of the item that registered last.
 * Incoming registrations arrive in onMethodCall(), which stores the item's address; menu() and
 * click() then send calls to that address through callItem(). Those calls turn the main loop while
 * they wait, so registrations and property reads are still served meanwhile. A successful menu()
 * must come before click(), because it finds the menu's object path.
 */
#include "support/ui/status_notifier_watcher.h"

#include "core/async/main_loop.h"

namespace pelora::testing {
namespace {

constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Runs an asynchronous call while the loop turns, so that the program's answers, which
// may need this process's own replies, keep flowing.
GVariant* callWhileIterating(GDBusConnection* bus, const std::string& name, const std::string& path,
                             const char* interface, const char* method, GVariant* parameters,
                             const char* replyType) {
    // Lives on this stack frame and is filled in by the callback, so the frame must outlast the
    // call.
    struct Result {
        GVariant* reply = nullptr;
        bool done = false;
    } result;
    g_dbus_connection_call(
        bus, name.c_str(), path.c_str(), interface, method, parameters,
        replyType != nullptr ? G_VARIANT_TYPE(replyType) : nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            auto* r = static_cast<Result*>(data);
            // Gives null on an error, a timeout or a reply of another type than replyType;
            // otherwise the caller owns the reference.
            r->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
            r->done = true;
        },
        &result);
    // The 6 seconds must stay above the call's own 5 second timeout, so that the callback comes
    // while result still exists.
    runUntil([&] { return result.done; }, std::chrono::seconds(6));
    return result.reply;
}

}  // namespace

StatusNotifierWatcher::StatusNotifierWatcher() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus_ == nullptr) {
        return;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {
        &StatusNotifierWatcher::onMethodCall, &StatusNotifierWatcher::onGetProperty, nullptr, {}};
    // The object is registered before the name is requested, so a program that sees the name
    // appear finds the object already there. The registration keeps its own reference to the
    // interface description, so node can be released.
    registration_ = g_dbus_connection_register_object(
        bus_, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    ownership_ = g_bus_own_name_on_connection(
        bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) {
            static_cast<StatusNotifierWatcher*>(self)->owned_ = true;
        },
        nullptr, this, nullptr);
    // If another process holds the name, the wait runs out after 5 seconds and owned() stays
    // false.
    runUntil([this] { return owned_; }, std::chrono::seconds(5));
}

StatusNotifierWatcher::~StatusNotifierWatcher() {
    // Without a bus the constructor registered nothing, so there is nothing to undo.
    if (bus_ == nullptr) {
        return;
    }
    // The name callback and the registered object both point to this instance, so both are
    // withdrawn before it goes away.
    g_bus_unown_name(ownership_);
    g_dbus_connection_unregister_object(bus_, registration_);
    g_object_unref(bus_);
    drainPendingEvents();
}

void StatusNotifierWatcher::onMethodCall(GDBusConnection*, const gchar* sender, const gchar*,
                                         const gchar*, const gchar* method, GVariant* parameters,
                                         GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StatusNotifierWatcher*>(data);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
        const gchar* service = nullptr;
        // The string is borrowed from parameters; the assignments below copy it.
        g_variant_get(parameters, "(&s)", &service);
        // An item gives either its object path (on the sender's connection) or a bus name.
        if (service[0] == '/') {
            self->itemBusName_ = sender;
            self->itemPath_ = service;
        } else {
            self->itemBusName_ = service;
            self->itemPath_ = "/StatusNotifierItem";
        }
    }
    // Both declared methods return nothing, so an empty reply fits either; registering a host
    // changes no state.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Answers the three properties declared in the XML; the item list is what remains after the two
// tests. The returned value is floating and GDBus takes it over.
GVariant* StatusNotifierWatcher::onGetProperty(GDBusConnection*, const gchar*, const gchar*,
                                               const gchar*, const gchar* property, GError**,
                                               gpointer data) {
    auto* self = static_cast<StatusNotifierWatcher*>(data);
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) {
        return g_variant_new_boolean(TRUE);
    }
    if (g_strcmp0(property, "ProtocolVersion") == 0) {
        return g_variant_new_int32(0);
    }
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    // The list holds at most one entry, bus name and path joined, such as
    // :1.42/StatusNotifierItem. It is empty before a registration.
    if (self->hasItem()) {
        g_variant_builder_add(&items, "s", (self->itemBusName_ + self->itemPath_).c_str());
    }
    return g_variant_builder_end(&items);
}

// Sends to the bus name registered last. The result is an owned reference or null, and a null
// replyType accepts a reply of any type.
GVariant* StatusNotifierWatcher::callItem(const std::string& path, const char* interface,
                                          const char* method, GVariant* parameters,
                                          const char* replyType) {
    return callWhileIterating(bus_, itemBusName_, path, interface, method, parameters, replyType);
}

std::optional<std::vector<StatusNotifierWatcher::MenuEntry>> StatusNotifierWatcher::menu() {
    if (!hasItem()) {
        return std::nullopt;
    }
    // The item publishes its menu's object path as a property. Get wraps the value in a variant,
    // which is unpacked before the path is read.
    GVariant* menuPath =
        callItem(itemPath_, "org.freedesktop.DBus.Properties", "Get",
                 g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), "(v)");
    if (menuPath == nullptr) {
        return std::nullopt;
    }
    GVariant* boxed = nullptr;
    g_variant_get(menuPath, "(v)", &boxed);
    // Copied into a string because the text belongs to boxed, released next.
    const std::string path = g_variant_get_string(boxed, nullptr);
    g_variant_unref(boxed);
    g_variant_unref(menuPath);

    // Parent 0 is the menu's root, depth -1 asks for all levels, and the empty list asks for all
    // properties. The reply holds a revision and the root node, itself made of id, properties and
    // children.
    GVariant* layout =
        callItem(path, "com.canonical.dbusmenu", "GetLayout",
                 g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
    if (layout == nullptr) {
        return std::nullopt;
    }
    // Index 1 skips the revision; index 2 of the root skips its id and properties.
    GVariant* root = g_variant_get_child_value(layout, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    std::vector<MenuEntry> entries;
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* child = g_variant_get_child_value(children, i);
        // Each child comes boxed in a variant and has the same three parts as the root. Its own
        // children are not read, so submenus do not appear in the result.
        GVariant* item = g_variant_get_variant(child);
        MenuEntry entry;
        GVariant* properties = nullptr;
        g_variant_get_child(item, 0, "i", &entry.id);
        properties = g_variant_get_child_value(item, 1);
        GVariantDict dict;
        g_variant_dict_init(&dict, properties);
        const gchar* text = nullptr;
        // The protocol lets a menu leave out properties that have their default value, so a
        // missing type means standard and a missing label means empty. The text borrows from the
        // dictionary and is copied into entry before the dictionary is cleared.
        entry.type = g_variant_dict_lookup(&dict, "type", "&s", &text) ? text : "standard";
        entry.label = g_variant_dict_lookup(&dict, "label", "&s", &text) ? text : "";
        // The lookup writes a gboolean, which is wider than bool, so it cannot write into
        // entry.enabled directly. A missing property leaves the entry enabled.
        gboolean enabled = TRUE;
        if (g_variant_dict_lookup(&dict, "enabled", "b", &enabled)) {
            entry.enabled = enabled;
        }
        g_variant_dict_clear(&dict);
        g_variant_unref(properties);
        g_variant_unref(item);
        g_variant_unref(child);
        entries.push_back(entry);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(layout);
    // Stored only once the layout has been read; a failed read keeps the earlier path.
    itemMenuPath_ = path;
    return entries;
}

// Sends a clicked event with the id from a MenuEntry, a dummy data value and timestamp 0. True
// means the program answered the call; an error or no answer within 5 seconds gives false.
bool StatusNotifierWatcher::click(int id) {
    GVariant* reply =
        callItem(itemMenuPath_, "com.canonical.dbusmenu", "Event",
                 g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
    if (reply == nullptr) {
        return false;
    }
    g_variant_unref(reply);
    return true;
}

}  // namespace pelora::testing
