#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/async/subscription.h"

namespace pelora {

struct TrayMenuItem {
    enum class Type { normal, separator };

    std::string key;
    Type type = Type::normal;
    std::string label;
    bool enabled = true;

    bool operator==(const TrayMenuItem&) const = default;
};

// The tray icon and its menu. The GTK implementation is a StatusNotifierItem; tests use
// a fake. setIcon and setContextMenu throw when the tray cannot take them.
class TrayService {
  public:
    virtual ~TrayService() = default;

    virtual void setIcon(const std::string& path) = 0;
    virtual void setContextMenu(const std::vector<TrayMenuItem>& items) = 0;
    virtual void destroy() = 0;
    // The key of each menu entry the user picks.
    virtual Subscription onMenuItemClick(std::function<void(const std::string& key)> listener) = 0;
    // False once the desktop turned out to have no tray host: nothing shows the icon.
    virtual bool hasHost() const = 0;
};

}  // namespace pelora
