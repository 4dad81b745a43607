#pragma once

#include <gtkmm.h>

#include "core/registry/registry.h"
#include "ui/screens/settings/advanced_info_dialog.h"
#include "ui/support/model_watch.h"

namespace pelora {

class HomeScreen;

// The gear button of the home screen's title bar: opens the settings page.
class SettingsButton : public Gtk::Button {
  public:
    SettingsButton(
        Registry& registry, HomeScreen& home,
        std::function<AdvancedInfoOptions()> options = [] { return AdvancedInfoOptions{}; });

  private:
    Registry& registry_;
    HomeScreen& home_;
    std::function<AdvancedInfoOptions()> options_;
    Gtk::Image icon_;
    ModelWatch<std::string> watch_;
};

}  // namespace pelora
