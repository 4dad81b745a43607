#pragma once

#include <gtkmm.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/async/timer.h"

namespace pelora {

struct SnackBarTimings {
    std::chrono::milliseconds visibleFor{4000};
};

// A short message floating at the bottom of the window, for a few seconds. One at a
// time: a new message replaces the one showing and starts the time again. Put it in an
// overlay above the screen's content (the home screen has one).
class SnackBar : public Gtk::Revealer {
  public:
    struct Action {
        std::string label;
        std::function<void()> run;
    };

    explicit SnackBar(SnackBarTimings timings = {});

    void showMessage(const std::string& message, std::optional<Action> action = std::nullopt);
    void dismiss();

    bool isShowing() const { return get_reveal_child(); }
    std::string message() const { return message_.get_text(); }
    Gtk::Button& actionButton() { return action_; }

  private:
    SnackBarTimings timings_;
    Gtk::Box box_{Gtk::ORIENTATION_HORIZONTAL, 12};
    Gtk::Label message_;
    Gtk::Button action_;
    std::function<void()> runAction_;
    Timer hideTimer_;
};

}  // namespace pelora
