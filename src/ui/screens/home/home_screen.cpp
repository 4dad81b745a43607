/*
 * Builds the home screen from a UI description, keeps the compact-mode button in step with the
 * registry and lays one full page at a time over the body. A click on the button changes only the
 * compact-mode state; the new icon and text come back through the watch and showCompactButton().
 * Showing a page hides the title bar's content and closing it brings that back, wherever the
 * content was packed.
 */
#include "ui/screens/home/home_screen.h"

#include "core/network/network_providers.h"
#include "ui/support/accessible.h"
#include "ui/support/ui_providers.h"
#include "ui/support/ui_resource.h"

namespace pelora {

HomeScreen::HomeScreen(Registry& registry, Gtk::HeaderBar* headerBar,
                       SnackBarTimings snackBarTimings)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      registry_(registry),
      headerBar_(headerBar),
      snackBar_(snackBarTimings),
      compactWatch_(
          registry,
          [](Registry& r) {
              return compactButtonLook(r.read(compactModeProvider)->state(), textsOf(r));
          },
          [this](const CompactButtonLook& look) { showCompactButton(look); }) {
    get_style_context()->add_class("home-screen");
    auto view = loadView("screens/home/home_screen.ui");
    titleStart_ = &viewWidget<Gtk::Box>(view, "title_start");
    titleEnd_ = &viewWidget<Gtk::Box>(view, "title_end");
    body_ = &viewWidget<Gtk::Overlay>(view, "body");
    receiverSlot_ = &viewWidget<Gtk::Box>(view, "receiver_slot");
    settingsSlot_ = &viewWidget<Gtk::Box>(view, "settings_slot");
    playlistSlot_ = &viewWidget<Gtk::Box>(view, "playlist_slot");
    controlBarSlot_ = &viewWidget<Gtk::Box>(view, "control_bar_slot");
    compactButton_ = &viewWidget<Gtk::Button>(view, "compact_button");
    compactIcon_ = &viewWidget<Gtk::Image>(view, "compact_icon");

    // Every root of the view gets its parent before the builder goes.
    if (headerBar_ != nullptr) {
        headerBar_->pack_start(*titleStart_);
        headerBar_->pack_end(*titleEnd_);
    } else {
        titleBar_.get_style_context()->add_class("title-bar");
        titleBar_.set_border_width(8);
        titleBar_.pack_start(*titleStart_, Gtk::PACK_EXPAND_WIDGET);
        titleBar_.pack_end(*titleEnd_, Gtk::PACK_SHRINK);
        titleBar_.show();
        pack_start(titleBar_, Gtk::PACK_SHRINK);
    }
    pack_start(*body_, Gtk::PACK_EXPAND_WIDGET);
    body_->add_overlay(snackBar_);
    body_->add_overlay(bottomSheet_);
    snackBar_.show();

    setAccessibleId(*compactButton_, "home.compact");
    compactButton_->signal_clicked().connect([this] {
        auto compact = registry_.read(compactModeProvider);
        compact->set(!compact->state());
    });
    // Started only now because showCompactButton() uses compactButton_ and compactIcon_, which are
    // null until the view has been loaded.
    compactWatch_.on(compactModeProvider).on(localizationsProvider).start();

    // Watching the server's status is what starts the server.
    registry_.read(localServerStatusProvider);
}

HomeScreen::~HomeScreen() {
    if (page_) {
        static_cast<Gtk::Container&>(*body_).remove(*page_);
        page_.reset();
    }
    // The header bar is not a child of this screen, so the two boxes would stay in it after the
    // screen is gone. It must therefore still be alive here.
    if (headerBar_ != nullptr) {
        headerBar_->remove(*titleStart_);
        headerBar_->remove(*titleEnd_);
    }
}

void HomeScreen::showPage(std::unique_ptr<Gtk::Widget> page) {
    // A page already shown is replaced; with none shown this does nothing. The new page must not
    // be null, since it is dereferenced right below.
    closePage();
    page_ = std::move(page);
    body_->add_overlay(*page_);
    // Below the snack bar and the bottom sheet: a page's messages show over it.
    body_->reorder_overlay(*page_, 0);
    page_->show();
    titleStart_->hide();
    titleEnd_->hide();
    titleBar_.set_visible(false);
}

void HomeScreen::closePage() {
    if (!page_) {
        return;
    }
    static_cast<Gtk::Container&>(*body_).remove(*page_);
    // The idle slot has to be copyable, which a lambda holding a unique_ptr is not, hence the
    // shared_ptr. The empty handler only keeps the page alive until it has run; page() answers
    // null from here on.
    std::shared_ptr<Gtk::Widget> closed = std::move(page_);
    Glib::signal_idle().connect_once([closed] {});
    titleStart_->show();
    titleEnd_->show();
    // With a header bar the in-window bar was never packed and holds nothing, so it stays hidden.
    titleBar_.set_visible(headerBar_ == nullptr);
}

void HomeScreen::showCompactButton(const CompactButtonLook& look) {
    compactIcon_->set_from_icon_name(look.iconName, Gtk::ICON_SIZE_BUTTON);
    // The expand icon is drawn in the accent colour, the mini-window icon in the
    // secondary text colour.
    auto style = compactButton_->get_style_context();
    if (look.compact) {
        style->add_class("accent");
    } else {
        style->remove_class("accent");
    }
    setIconButtonText(*compactButton_, look.text);
}

}  // namespace pelora
