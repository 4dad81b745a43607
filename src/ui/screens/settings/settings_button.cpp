/*
 * A click opens the advanced info dialog, while a ModelWatch keeps the tooltip and accessible name
 * in the language in effect.
 */
#include "ui/screens/settings/settings_button.h"

#include "ui/support/accessible.h"
#include "ui/support/ui_providers.h"
#include "ui/theme/app_icons.h"

namespace pelora {

SettingsButton::SettingsButton(Registry& registry, HomeScreen& home,
                               std::function<AdvancedInfoOptions()> options)
    : registry_(registry),
      home_(home),
      options_(std::move(options)),
      watch_(
          registry, [](Registry& r) { return textsOf(r).advancedInfo(); },
          [this](const std::string& text) { setIconButtonText(*this, text); }) {
    set_relief(Gtk::RELIEF_NONE);
    set_valign(Gtk::ALIGN_CENTER);
    get_style_context()->add_class("image-button");
    icon_.set_from_icon_name(std::string(AppIcons::settings), Gtk::ICON_SIZE_BUTTON);
    icon_.get_style_context()->add_class("secondary-icon");
    add(icon_);
    icon_.show();
    setAccessibleId(*this, "home.settings");
    // options_ is called at each click, so the dialog gets options made at that moment.
    signal_clicked().connect(
        [this] { AdvancedInfoDialog::show(registry_, home_, options_()).detach(); });
    // Without start() the tooltip would stay empty until the first language change.
    watch_.on(localizationsProvider).start();
}

}  // namespace pelora
