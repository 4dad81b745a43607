/*
 * Moves a sheet between open and closed, with open_ holding the requested state and the revealer
 * the animated one. Opening packs the content, shows the layer, starts the slide and takes the
 * input grab. Closing drops the grab at once but leaves the layer visible until the slide ends,
 * when finishClosing() hides it and emits the closed signal.
 */
#include "ui/components/bottom_sheet/bottom_sheet.h"

#include "ui/support/accessible.h"

namespace pelora {

BottomSheet::BottomSheet() {
    // The whole layer is the dimmed scrim; the panel sits at its bottom edge.
    get_style_context()->add_class("scrim");
    set_visible_window(true);
    // Keeps a show_all() on a parent from showing a closed sheet.
    set_no_show_all(true);
    add_events(Gdk::BUTTON_PRESS_MASK);
    revealer_.set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_UP);
    revealer_.set_valign(Gtk::ALIGN_END);
    panel_.get_style_context()->add_class("bottom-sheet");
    revealer_.add(panel_);
    add(revealer_);
    revealer_.show();
    panel_.show();
    setAccessibleId(*this, "bottom-sheet");
    // The content may go before the sheet does.
    panel_.signal_remove().connect([this](Gtk::Widget* removed) {
        // Clearing the pointer keeps open() and the destructor from removing a widget that has
        // already left the panel.
        if (removed == content_) {
            content_ = nullptr;
        }
    });
    signal_button_press_event().connect(sigc::mem_fun(*this, &BottomSheet::onButtonPress), false);
    revealed_ = revealer_.property_child_revealed().signal_changed().connect([this] {
        // The property also changes when the slide up ends, and a sheet reopened during its slide
        // down must stay; open_ rules out both.
        if (!open_ && !revealer_.get_child_revealed()) {
            finishClosing();
        }
    });
}

BottomSheet::~BottomSheet() {
    escape_.disconnect();
    revealed_.disconnect();
    if (content_ != nullptr) {
        panel_.remove(*content_);
    }
}

void BottomSheet::open(Gtk::Widget& content) {
    // Reopening with the same content leaves it packed where it is.
    if (content_ != nullptr && content_ != &content) {
        panel_.remove(*content_);
        content_ = nullptr;
    }
    if (content_ == nullptr) {
        content_ = &content;
        panel_.pack_start(content, Gtk::PACK_EXPAND_WIDGET);
    }
    content.show();
    open_ = true;
    letClicksThrough(false);
    show();
    revealer_.set_reveal_child(true);
    add_modal_grab();
    if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) {
        // Calling open() twice must not leave two key handlers connected.
        escape_.disconnect();
        escape_ = window->signal_key_press_event().connect(
            sigc::mem_fun(*this, &BottomSheet::onKeyPress), false);
    }
    content.child_focus(Gtk::DIR_TAB_FORWARD);
}

void BottomSheet::close() {
    if (!open_) {
        return;
    }
    open_ = false;
    escape_.disconnect();
    remove_modal_grab();
    revealer_.set_reveal_child(false);
    // Without animations the revealer is hidden at once and says nothing more.
    if (!revealer_.get_child_revealed()) {
        finishClosing();
    }
}

void BottomSheet::finishClosing() {
    // Both close() and the revealer's signal can lead here; the layer is hidden after the first
    // call, so closed_ is emitted once.
    if (!get_visible()) {
        return;
    }
    letClicksThrough(true);
    hide();
    closed_.emit();
}

void BottomSheet::letClicksThrough(bool through) {
    // GtkOverlay hides the window it gives an overlay only when it next lays itself out;
    // until then that window took the clicks meant for the screen below.
    if (auto* overlay = dynamic_cast<Gtk::Overlay*>(get_parent())) {
        overlay->set_overlay_pass_through(*this, through);
    }
}

bool BottomSheet::onButtonPress(GdkEventButton* event) {
    int originX = 0;
    int originY = 0;
    // Root coordinates do not depend on which child window got the click. A click at root (500,
    // 700) with the origin at (100, 50) becomes (400, 650), inside a panel that starts at (0, 450)
    // and measures 800 by 250.
    get_window()->get_origin(originX, originY);
    const int x = static_cast<int>(event->x_root) - originX;
    const int y = static_cast<int>(event->y_root) - originY;
    int panelX = 0;
    int panelY = 0;
    panel_.translate_coordinates(*this, 0, 0, panelX, panelY);
    const bool inside = x >= panelX && x < panelX + panel_.get_allocated_width() && y >= panelY &&
                        y < panelY + panel_.get_allocated_height();
    if (!inside) {
        close();
    }
    return true;
}

bool BottomSheet::onKeyPress(GdkEventKey* event) {
    if (event->keyval == GDK_KEY_Escape) {
        close();
        return true;
    }
    // Other keys go on to the window's usual handling.
    return false;
}

}  // namespace pelora
