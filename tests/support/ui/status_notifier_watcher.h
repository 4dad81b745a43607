#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>
#include <vector>

namespace pelora::testing {

// Stands in for the desktop's tray host on the session bus: owns
// org.kde.StatusNotifierWatcher, takes the items that register and reads and clicks
// their menus over com.canonical.dbusmenu, as a tray host does.
class StatusNotifierWatcher {
  public:
    struct MenuEntry {
        int id = 0;
        std::string type;  // "standard" or "separator"
        std::string label;
        bool enabled = true;
    };

    StatusNotifierWatcher();
    ~StatusNotifierWatcher();
    StatusNotifierWatcher(const StatusNotifierWatcher&) = delete;
    StatusNotifierWatcher& operator=(const StatusNotifierWatcher&) = delete;

    // True once the name is ours.
    bool owned() const { return owned_; }
    // The bus name and object path of the item registered last, once one has.
    bool hasItem() const { return !itemBusName_.empty(); }

    // The item's menu, top level, in order; absent when it cannot be read.
    std::optional<std::vector<MenuEntry>> menu();
    // Clicks the entry, as the tray host does when the user picks it.
    bool click(int id);

  private:
    static void onMethodCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                             const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* property, GError**, gpointer self);
    GVariant* callItem(const std::string& path, const char* interface, const char* method,
                       GVariant* parameters, const char* replyType);

    GDBusConnection* bus_ = nullptr;
    guint registration_ = 0;
    guint ownership_ = 0;
    bool owned_ = false;
    std::string itemBusName_;
    std::string itemPath_;
    std::string itemMenuPath_;
};

}  // namespace pelora::testing
