/*
 * Shows the tray icon and its menu through the app indicator library. The indicator is created on
 * first use by setIcon() or setContextMenu() and becomes visible once it has a menu; clicks reach
 * the listeners as the key of the chosen item.
 */
#include "app/shell/ayatana_tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include <stdexcept>

#include "core/utils/app_logger.h"

namespace pelora {
namespace {

constexpr AppLogger kLogger("AyatanaTray");

}  // namespace

AyatanaTray::AyatanaTray() = default;

AyatanaTray::~AyatanaTray() {
    destroy();
}

// Creates the indicator on demand, so a setter called after destroy() starts a new one.
AppIndicator* AyatanaTray::indicator() {
    if (indicator_ == nullptr) {
        indicator_ =
            app_indicator_new("net.quenlo.pelora", "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        g_signal_connect(indicator_, "connection-changed",
                         G_CALLBACK(&AyatanaTray::onConnectionChanged), this);
        app_indicator_set_title(indicator_, "Pelora");
    }
    return indicator_;
}

void AyatanaTray::onConnectionChanged(AppIndicator*, gboolean connected, gpointer self) {
    auto* tray = static_cast<AyatanaTray*>(self);
    tray->connected_ = connected != FALSE;
    kLogger.info(connected ? "Zone de notification présente"
                           : "Aucune zone de notification : le programme tourne sans");
}

void AyatanaTray::setIcon(const std::string& path) {
    // Checked before indicator() is called, so a missing file throws without creating an
    // indicator.
    if (!g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) {
        throw std::runtime_error("icône introuvable : " + path);
    }
    // An absolute path is taken as the icon file itself.
    app_indicator_set_icon_full(indicator(), path.c_str(), "Pelora");
}

void AyatanaTray::setContextMenu(const std::vector<TrayMenuItem>& items) {
    auto menu = std::make_unique<Gtk::Menu>();
    for (const auto& item : items) {
        if (item.type == TrayMenuItem::Type::separator) {
            menu->append(*Gtk::make_managed<Gtk::SeparatorMenuItem>());
            continue;
        }
        auto* entry = Gtk::make_managed<Gtk::MenuItem>(item.label);
        entry->set_sensitive(item.enabled);
        // The key is copied into the handler because the items belong to the caller and may be
        // gone by the time of a click.
        entry->signal_activate().connect([this, key = item.key] { clicks_.notify(key); });
        menu->append(*entry);
    }
    menu->show_all();
    app_indicator_set_menu(indicator(), menu->gobj());
    // The old menu is freed here, after the indicator has been given the new one.
    menu_ = std::move(menu);
    app_indicator_set_status(indicator(), APP_INDICATOR_STATUS_ACTIVE);
}

void AyatanaTray::destroy() {
    if (indicator_ == nullptr) {
        return;
    }
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    // Disconnected before the reference is dropped: if the library still holds the indicator, a
    // late signal would otherwise reach a destroyed tray.
    g_signal_handlers_disconnect_by_data(indicator_, this);
    g_object_unref(indicator_);
    indicator_ = nullptr;
    menu_.reset();
}

}  // namespace pelora
