/*
 * The widgets the settings page is built from: section titles, cards, information rows, action
 * rows and a width-limiting container. Rows are laid out once in their constructors and given
 * their texts later through the show methods, which can be called again whenever the model or
 * language changes. Colours come from style classes: applyTone maps an InfoTone to a class and
 * swaps it on the widget.
 */
#include "ui/screens/settings/settings_rows.h"

#include <algorithm>
#include <initializer_list>

#include "ui/support/accessible.h"

namespace pelora {

namespace {

// Only the secondary and accent tones have a separate class for icons; the other four use the same
// name for icons and labels.
const char* toneClass(InfoTone tone, bool icon) {
    switch (tone) {
        case InfoTone::primary:
            return "primary";
        case InfoTone::secondary:
            return icon ? "secondary-icon" : "secondary";
        case InfoTone::accent:
            return icon ? "accent-icon" : "accent";
        case InfoTone::success:
            return "success";
        case InfoTone::warning:
            return "warning";
        case InfoTone::error:
            return "error";
    }
    return "primary";
}

}  // namespace

// Use the same icon value for a widget on every call: a call with true removes "accent-icon" but
// would leave an "accent" set by a call with false.
void applyTone(Gtk::Widget& widget, InfoTone tone, bool icon) {
    auto style = widget.get_style_context();
    // The previous tone is not stored anywhere, so the classes of all tones are removed. A tone
    // added to InfoTone must be added to this list too, or its class would stay on after a change.
    for (InfoTone each : {InfoTone::primary, InfoTone::secondary, InfoTone::accent,
                          InfoTone::success, InfoTone::warning, InfoTone::error}) {
        style->remove_class(toneClass(each, icon));
    }
    style->add_class(toneClass(tone, icon));
}

SectionHeader::SectionHeader() {
    set_xalign(0);
    set_ellipsize(Pango::ELLIPSIZE_END);
    get_style_context()->add_class("section-header");
}

void SectionHeader::showTitle(const std::string& title) {
    set_text(Glib::ustring(title).uppercase());
}

SettingsCard::SettingsCard() : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
    get_style_context()->add_class("card");
    get_style_context()->add_class("settings-card");
}

void SettingsCard::addRow(Gtk::Widget& row) {
    if (!empty_) {
        // The card owns the managed separator once it is packed; dividers_ keeps plain pointers to
        // it and to the row.
        auto* divider = Gtk::make_managed<Gtk::Separator>();
        pack_start(*divider, Gtk::PACK_SHRINK);
        divider->show();
        // The divider is filed under the row below it, so that setRowVisible can find it by the
        // row's address.
        dividers_.emplace_back(&row, divider);
    }
    pack_start(row, Gtk::PACK_SHRINK);
    empty_ = false;
}

void SettingsCard::setRowVisible(Gtk::Widget& row, bool visible) {
    row.set_visible(visible);
    for (auto [each, divider] : dividers_) {
        if (each == &row) {
            divider->set_visible(visible);
        }
    }
}

InfoRow::InfoRow() : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12) {
    get_style_context()->add_class("settings-row");
    icon_.set_valign(Gtk::ALIGN_CENTER);
    caption_.set_xalign(0);
    caption_.set_ellipsize(Pango::ELLIPSIZE_END);
    caption_.get_style_context()->add_class("caption");
    value_.set_xalign(0);
    value_.set_line_wrap(true);
    value_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    value_.set_selectable(false);
    value_.get_style_context()->add_class("settings-value");
    texts_.set_valign(Gtk::ALIGN_CENTER);
    texts_.pack_start(caption_, Gtk::PACK_SHRINK);
    texts_.pack_start(value_, Gtk::PACK_SHRINK);
    trailing_.set_relief(Gtk::RELIEF_NONE);
    trailing_.set_valign(Gtk::ALIGN_CENTER);
    trailing_.get_style_context()->add_class("icon-button");
    trailing_.add(trailingIcon_);
    pack_start(icon_, Gtk::PACK_SHRINK);
    pack_start(texts_, Gtk::PACK_EXPAND_WIDGET);
    pack_end(trailing_, Gtk::PACK_SHRINK);
    show_all();
    // Set after show_all(), which would otherwise skip the button. From here on, a show_all() on a
    // parent no longer reveals it; showTrailingButton does that.
    trailing_.set_no_show_all(true);
    trailing_.hide();
}

void InfoRow::showLook(const InfoRowLook& look) {
    icon_.set_from_icon_name(look.iconName, Gtk::ICON_SIZE_LARGE_TOOLBAR);
    applyTone(icon_, look.iconTone, true);
    caption_.set_text(look.caption);
    value_.set_text(look.value);
    applyTone(value_, look.valueTone, false);
}

void InfoRow::showTrailingButton(const std::string& iconName, const std::string& text, bool shown) {
    trailingIcon_.set_from_icon_name(iconName, Gtk::ICON_SIZE_BUTTON);
    trailingIcon_.show();
    setIconButtonText(trailing_, text);
    trailing_.set_visible(shown);
}

ActionRow::ActionRow(const std::string& iconName, const std::string& trailingIconName) {
    set_relief(Gtk::RELIEF_NONE);
    get_style_context()->add_class("settings-action");
    icon_.set_from_icon_name(iconName, Gtk::ICON_SIZE_LARGE_TOOLBAR);
    icon_.get_style_context()->add_class("accent-icon");
    label_.set_xalign(0);
    label_.set_ellipsize(Pango::ELLIPSIZE_END);
    trailing_.set_from_icon_name(trailingIconName, Gtk::ICON_SIZE_BUTTON);
    trailing_.get_style_context()->add_class("secondary-icon");
    content_.pack_start(icon_, Gtk::PACK_SHRINK);
    content_.pack_start(label_, Gtk::PACK_EXPAND_WIDGET);
    content_.pack_end(trailing_, Gtk::PACK_SHRINK);
    add(content_);
    // Shows the contents only; the button itself stays hidden until its owner shows it.
    content_.show_all();
}

void ActionRow::showLabel(const std::string& label) {
    label_.set_text(label);
    setAccessibleName(*this, label);
}

void MaxWidthBin::get_preferred_width_vfunc(int& minimum, int& natural) const {
    minimum = natural = 0;
    if (const Gtk::Widget* child = get_child(); child != nullptr && child->get_visible()) {
        child->get_preferred_width(minimum, natural);
        // Caps the natural width but never lets it drop below the minimum. With maxWidth_ 600, a
        // child asking for 200 to 900 is reported as 200 to 600. Without a visible child both stay
        // 0.
        natural = std::min(std::max(natural, minimum), std::max(maxWidth_, minimum));
    }
}

void MaxWidthBin::get_preferred_height_for_width_vfunc(int width, int& minimum,
                                                       int& natural) const {
    minimum = natural = 0;
    if (const Gtk::Widget* child = get_child(); child != nullptr && child->get_visible()) {
        // Asks for the height at the width the child will really get. Offered 1000 with a limit of
        // 600, wrapped text needs the height for 600; measuring at 1000 could return too little.
        child->get_preferred_height_for_width(std::min(width, maxWidth_), minimum, natural);
    }
}

void MaxWidthBin::on_size_allocate(Gtk::Allocation& allocation) {
    set_allocation(allocation);
    if (Gtk::Widget* child = get_child(); child != nullptr && child->get_visible()) {
        Gtk::Allocation inner = allocation;
        inner.set_width(std::min(allocation.get_width(), maxWidth_));
        // Half of the spare width goes to the left: for x 0, width 1000 and a limit of 600 the
        // child gets width 600 at x 200. At or below the limit the offset is 0 and the child fills
        // the width.
        inner.set_x(allocation.get_x() + (allocation.get_width() - inner.get_width()) / 2);
        child->size_allocate(inner);
    }
}

}  // namespace pelora
