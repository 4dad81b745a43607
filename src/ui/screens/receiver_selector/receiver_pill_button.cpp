/*
 * Shows the discovery state as a button and opens the receiver selector when pressed. The watch
 * derives a ReceiverPillLook from the discovery and localization entries and hands it to
 * showLook(), which switches the indicator, the label and the selected style. The three indicators
 * sit side by side in the button from the start, and only their visibility changes. A click leaves
 * the discovery state alone and starts the selector coroutine.
 */
#include "ui/screens/receiver_selector/receiver_pill_button.h"

#include <initializer_list>

#include "features/discovery/application/discovery_providers.h"
#include "ui/screens/receiver_selector/receiver_selector_bar.h"
#include "ui/support/accessible.h"
#include "ui/support/ui_providers.h"
#include "ui/theme/app_icons.h"

namespace pelora {

ReceiverPillButton::ReceiverPillButton(Registry& registry, BottomSheet& sheet, SnackBar& snackBar)
    : registry_(registry),
      sheet_(sheet),
      snackBar_(snackBar),
      watch_(
          registry,
          [](Registry& r) {
              return receiverPillLook(r.read(discoveryProvider)->state(), textsOf(r));
          },
          [this](const ReceiverPillLook& look) { showLook(look); }) {
    get_style_context()->add_class("receiver-pill");
    set_valign(Gtk::ALIGN_CENTER);
    set_halign(Gtk::ALIGN_START);
    setAccessibleId(*this, "receivers.pill");

    dot_.get_style_context()->add_class("receiver-dot");
    // The dot is visible only while a receiver is selected, so this class can be set once and
    // stay.
    dot_.get_style_context()->add_class("ready");
    dot_.set_valign(Gtk::ALIGN_CENTER);
    setAccessibleId(dot_, "receivers.pill.dot");
    setAccessibleId(spinner_, "receivers.pill.spinner");
    setAccessibleId(tvIcon_, "receivers.pill.tv");
    tvIcon_.set_from_icon_name(std::string(AppIcons::tv), Gtk::ICON_SIZE_MENU);
    tvIcon_.get_style_context()->add_class("secondary-icon");
    label_.set_ellipsize(Pango::ELLIPSIZE_END);
    label_.set_xalign(0);
    label_.get_style_context()->add_class("receiver-pill-label");
    arrow_.set_from_icon_name("pan-down-symbolic", Gtk::ICON_SIZE_MENU);
    arrow_.get_style_context()->add_class("secondary-icon");
    content_.pack_start(dot_, Gtk::PACK_SHRINK);
    content_.pack_start(spinner_, Gtk::PACK_SHRINK);
    content_.pack_start(tvIcon_, Gtk::PACK_SHRINK);
    content_.pack_start(label_, Gtk::PACK_EXPAND_WIDGET);
    content_.pack_start(arrow_, Gtk::PACK_SHRINK);
    add(content_);
    // Comes before the flags below, which would make it skip the indicators; showLook() then
    // leaves one of them visible.
    content_.show_all();
    // Only the indicator of the current look shows, whatever shows the window.
    for (Gtk::Widget* indicator : std::initializer_list<Gtk::Widget*>{&dot_, &spinner_, &tvIcon_}) {
        indicator->set_no_show_all(true);
    }

    signal_clicked().connect([this] {
        if (!sheet_.isOpen()) {
            // A click handler cannot await, so the task runs on by itself. This button goes along
            // as the screen widget: the selector finds the parent window of its dialogs through it
            // and opens none once it is unmapped.
            showSelectorSheet({registry_, snackBar_, *this}, sheet_).detach();
        }
    });
    watch_.on(discoveryProvider).on(localizationsProvider).start();
}

void ReceiverPillButton::showLook(const ReceiverPillLook& look) {
    dot_.set_visible(look.indicator == PillIndicator::readyDot);
    spinner_.set_visible(look.indicator == PillIndicator::spinner);
    // The spinner is stopped as well as hidden, so that it does not stay active behind another
    // indicator.
    if (look.indicator == PillIndicator::spinner) {
        spinner_.start();
    } else {
        spinner_.stop();
    }
    tvIcon_.set_visible(look.indicator == PillIndicator::tvIcon);
    label_.set_text(look.label);
    // The button's child is a box and not a plain label, so its accessible name is set explicitly.
    setAccessibleName(*this, look.label);
    auto style = get_style_context();
    if (look.selected) {
        style->add_class("selected");
    } else {
        style->remove_class("selected");
    }
}

}  // namespace pelora
