/*
 * A settings row whose switch installs or uninstalls the desktop entry through
 * LinuxDesktopIntegrationService. A flip of the switch runs apply, which awaits the service and
 * then loadStatus; the constructor starts loadStatus directly. Both are static coroutines that get
 * the tile as a raw pointer plus the shared alive flag, and they check that flag after awaiting
 * the service, before they touch the tile. integrated_ and busy_ hold the state, and showState
 * copies them to the switch.
 */
#include "ui/screens/settings/app_image_integration_tile.h"

#include "ui/support/accessible.h"
#include "ui/support/signal_block.h"

namespace pelora {

AppImageIntegrationTile::AppImageIntegrationTile(EnvironmentMap environment)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12), environment_(std::move(environment)) {
    get_style_context()->add_class("settings-row");
    icon_.set_from_icon_name("view-app-grid-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
    icon_.get_style_context()->add_class("accent-icon");
    title_.set_xalign(0);
    title_.set_line_wrap(true);
    subtitle_.set_xalign(0);
    subtitle_.set_line_wrap(true);
    subtitle_.get_style_context()->add_class("caption");
    texts_.pack_start(title_, Gtk::PACK_SHRINK);
    texts_.pack_start(subtitle_, Gtk::PACK_SHRINK);
    texts_.set_valign(Gtk::ALIGN_CENTER);
    toggle_.set_valign(Gtk::ALIGN_CENTER);
    setAccessibleId(toggle_, "settings.integration");
    pack_start(icon_, Gtk::PACK_SHRINK);
    pack_start(texts_, Gtk::PACK_EXPAND_WIDGET);
    pack_end(toggle_, Gtk::PACK_SHRINK);
    show_all();

    toggled_ = toggle_.property_active().signal_changed().connect([this] {
        // The switch keeps the asked position while the operation runs.
        const bool on = toggle_.get_active();
        // showState writes integrated_ back to the switch, so the asked value has to be stored
        // first; otherwise a flip to on would at once jump back to off.
        integrated_ = on;
        busy_ = true;
        showState();
        apply(this, alive_, on).detach();
    });
    showState();
    loadStatus(this, alive_).detach();
}

// Running coroutines share ownership of the flag, so they can still read it once the tile is gone.
AppImageIntegrationTile::~AppImageIntegrationTile() {
    *alive_ = false;
}

void AppImageIntegrationTile::showTexts(const std::string& languageCode) {
    const bool french = languageCode == "fr";
    title_.set_text(french ? "Raccourci dans le menu Applications" : "Applications menu shortcut");
    subtitle_.set_text(french ? "Icône et entrée bureau Linux (AppImage)"
                              : "Linux desktop icon & launcher (AppImage)");
    setAccessibleName(toggle_, title_.get_text());
}

void AppImageIntegrationTile::showState() {
    // set_active also changes the property the handler listens to; unblocked, a loaded status that
    // differs from the switch would start another install or uninstall.
    SignalBlock block{&toggled_};
    toggle_.set_active(integrated_);
    toggle_.set_sensitive(!busy_);
}

Task<void> AppImageIntegrationTile::loadStatus(AppImageIntegrationTile* tile,
                                               std::shared_ptr<bool> alive) {
    const bool integrated =
        co_await LinuxDesktopIntegrationService::isIntegrated(tile->environment_);
    if (!*alive) {
        co_return;
    }
    tile->integrated_ = integrated;
    tile->busy_ = false;
    tile->showState();
}

Task<void> AppImageIntegrationTile::apply(AppImageIntegrationTile* tile,
                                          std::shared_ptr<bool> alive, bool on) {
    // What the operation returns does not matter: the status load shows what it did.
    EnvironmentMap environment = tile->environment_;
    // The local copy of the environment lets the operation go on without reading the tile.
    if (on) {
        co_await LinuxDesktopIntegrationService::install(environment);
    } else {
        co_await LinuxDesktopIntegrationService::uninstall(environment);
    }
    if (*alive) {
        // This load also clears busy_. If it finds no integration after a flip to on, the switch
        // goes back to off.
        co_await loadStatus(tile, alive);
    }
}

}  // namespace pelora
