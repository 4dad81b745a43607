/*
 * Builds the widgets of one receiver row once and refills them from a model. The click handlers
 * are connected in the constructor but read id_ at the time of the click, so showModel() has to
 * run before the row is used, and a later call redirects both buttons without reconnecting them.
 */
#include "ui/screens/receiver_selector/receiver_row.h"

#include "ui/support/accessible.h"
#include "ui/theme/app_icons.h"

namespace pelora {
namespace {

void setClass(Gtk::Widget& widget, const char* name, bool on) {
    auto style = widget.get_style_context();
    if (on) {
        style->add_class(name);
    } else {
        style->remove_class(name);
    }
}

}  // namespace

ReceiverRow::ReceiverRow(std::function<void(const std::string& id)> onSelect,
                         std::function<void(const std::string& id)> onRemove)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4) {
    get_style_context()->add_class("receiver-row");

    dot_.get_style_context()->add_class("receiver-dot");
    dot_.set_valign(Gtk::ALIGN_CENTER);
    name_.set_ellipsize(Pango::ELLIPSIZE_END);
    name_.set_xalign(0);
    name_.get_style_context()->add_class("receiver-name");
    protocol_.set_ellipsize(Pango::ELLIPSIZE_END);
    protocol_.set_xalign(0);
    protocol_.get_style_context()->add_class("caption");
    protocol_.get_style_context()->add_class("receiver-protocol");
    ready_.get_style_context()->add_class("success");
    ready_.get_style_context()->add_class("receiver-ready");
    // Keeps show_all(), here or from a parent, from revealing this label; showModel() alone
    // decides on it, as with the remove button.
    ready_.set_no_show_all(true);
    names_.set_valign(Gtk::ALIGN_CENTER);
    names_.pack_start(name_, Gtk::PACK_SHRINK);
    names_.pack_start(protocol_, Gtk::PACK_SHRINK);
    content_.pack_start(dot_, Gtk::PACK_SHRINK);
    content_.pack_start(names_, Gtk::PACK_EXPAND_WIDGET);
    content_.pack_end(ready_, Gtk::PACK_SHRINK);
    selectButton_.set_relief(Gtk::RELIEF_NONE);
    selectButton_.get_style_context()->add_class("receiver-row-button");
    selectButton_.add(content_);
    pack_start(selectButton_, Gtk::PACK_EXPAND_WIDGET);

    removeIcon_.set_from_icon_name(std::string(AppIcons::close), Gtk::ICON_SIZE_BUTTON);
    removeButton_.add(removeIcon_);
    removeButton_.set_relief(Gtk::RELIEF_NONE);
    removeButton_.set_valign(Gtk::ALIGN_CENTER);
    removeButton_.get_style_context()->add_class("icon-button");
    removeButton_.set_no_show_all(true);
    // show_all() skips the remove button and with it the icon inside, so without this call the
    // button would appear empty.
    removeIcon_.show();
    pack_end(removeButton_, Gtk::PACK_SHRINK);
    show_all();

    // The callback receives a reference to id_ itself, valid only while the row lives and changed
    // by the next showModel(). Both callbacks must be set, as calling an empty std::function
    // throws.
    selectButton_.signal_clicked().connect([this, onSelect] { onSelect(id_); });
    removeButton_.signal_clicked().connect([this, onRemove] { onRemove(id_); });
}

void ReceiverRow::showModel(const SelectorRowModel& model) {
    id_ = model.id;
    name_.set_text(model.name);
    protocol_.set_text(model.protocolName);
    ready_.set_text(model.readyText);
    ready_.set_visible(model.selected);
    // Classes are taken away as well as added, because the same row may have shown a selected
    // receiver before.
    setClass(*this, "selected", model.selected);
    setClass(dot_, "ready", model.selected);
    setAccessibleName(selectButton_, model.name);
    // The id makes each row's buttons distinct: a receiver with id "abc" gets "receivers.row.abc"
    // and, if removable, "receivers.remove.abc".
    setAccessibleId(selectButton_, "receivers.row." + model.id);
    removeButton_.set_visible(model.removable);
    // A model that is not removable leaves the hidden button's old text and id in place; they are
    // set again before it can reappear.
    if (model.removable) {
        setIconButtonText(removeButton_, model.removeText);
        setAccessibleId(removeButton_, "receivers.remove." + model.id);
    }
}

}  // namespace pelora
