#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>

#include "app/linux_desktop_integration_service.h"
#include "core/async/task.h"

namespace pelora {

// The settings row that puts the AppImage into the desktop's application menu or takes
// it out again. It loads whether the desktop entry exists when it is built and after
// every switch, so the switch always shows what is on disk; while a load, an install or
// an uninstall runs the switch is disabled.
class AppImageIntegrationTile : public Gtk::Box {
  public:
    explicit AppImageIntegrationTile(EnvironmentMap environment);
    ~AppImageIntegrationTile() override;

    // The title and subtitle have no catalogue entry: French or English.
    void showTexts(const std::string& languageCode);

    Gtk::Switch& toggle() { return toggle_; }
    bool busy() const { return busy_; }
    bool integrated() const { return integrated_; }

  private:
    static Task<void> loadStatus(AppImageIntegrationTile* tile, std::shared_ptr<bool> alive);
    static Task<void> apply(AppImageIntegrationTile* tile, std::shared_ptr<bool> alive, bool on);
    void showState();

    EnvironmentMap environment_;
    bool integrated_ = false;
    bool busy_ = true;
    // Cleared when the row goes, so that a load finishing later leaves it alone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Gtk::Image icon_;
    Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL, 2};
    Gtk::Label title_;
    Gtk::Label subtitle_;
    Gtk::Switch toggle_;
    sigc::connection toggled_;
};

}  // namespace pelora
