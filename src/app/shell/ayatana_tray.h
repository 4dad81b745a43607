#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>

#include "app/shell/tray_service.h"
#include "core/async/listener_list.h"

typedef struct _AppIndicator AppIndicator;

namespace pelora {

// The tray icon as a StatusNotifierItem with its menu over D-Bus. The library says
// whether a tray host took the item through "connection-changed"; without one it would
// fall back to an icon nothing shows, so that counts as no tray.
class AyatanaTray : public TrayService {
  public:
    AyatanaTray();
    ~AyatanaTray() override;

    void setIcon(const std::string& path) override;
    void setContextMenu(const std::vector<TrayMenuItem>& items) override;
    void destroy() override;
    Subscription onMenuItemClick(std::function<void(const std::string& key)> listener) override {
        return clicks_.add(std::move(listener));
    }
    bool hasHost() const override { return connected_.value_or(false); }

    // Absent until the library has said.
    std::optional<bool> connected() const { return connected_; }

  private:
    static void onConnectionChanged(AppIndicator* indicator, gboolean connected, gpointer self);
    AppIndicator* indicator();

    AppIndicator* indicator_ = nullptr;
    std::unique_ptr<Gtk::Menu> menu_;
    std::optional<bool> connected_;
    ListenerList<const std::string&> clicks_;
};

}  // namespace pelora
