/*
 * Slides a single message up from the bottom edge and takes it away again when its time is over or
 * its action is pressed. showMessage sets the text, the optional action and the timer; dismiss is
 * the common way out, which cancels the timer and forgets the action.
 */
#include "ui/components/snack_bar/snack_bar.h"

#include "ui/support/accessible.h"

namespace pelora {

SnackBar::SnackBar(SnackBarTimings timings) : timings_(timings) {
    set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_UP);
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_END);
    set_margin_bottom(16);
    set_margin_start(16);
    set_margin_end(16);
    box_.get_style_context()->add_class("snack-bar");
    message_.set_line_wrap(true);
    message_.set_max_width_chars(60);
    message_.set_xalign(0);
    action_.set_relief(Gtk::RELIEF_NONE);
    // Keeps a show_all from outside from revealing the button under a message that has no action.
    action_.set_no_show_all(true);
    action_.signal_clicked().connect([this] {
        // Copied first because dismiss clears runAction_. It runs after the dismissal, so a
        // message shown by the action itself stays up.
        auto run = runAction_;
        dismiss();
        if (run) {
            run();
        }
    });
    box_.pack_start(message_, Gtk::PACK_EXPAND_WIDGET);
    box_.pack_end(action_, Gtk::PACK_SHRINK);
    add(box_);
    box_.show_all();
    setAccessibleId(*this, "snack-bar");
    setAccessibleId(action_, "snack-bar.action");
    // The revealer stays mapped while hidden: it only takes room when it shows.
    set_reveal_child(false);
}

void SnackBar::showMessage(const std::string& message, std::optional<Action> action) {
    message_.set_text(message);
    runAction_ = action ? action->run : nullptr;
    if (action) {
        action_.set_label(action->label);
        action_.show();
    } else {
        action_.hide();
    }
    show();
    set_reveal_child(true);
    hideTimer_ = Timer::oneShot(timings_.visibleFor, [this] { dismiss(); });
}

void SnackBar::dismiss() {
    hideTimer_.cancel();
    runAction_ = nullptr;
    set_reveal_child(false);
}

}  // namespace pelora
