#pragma once

#include <gtkmm.h>

namespace pelora {

// A modal panel that slides up from the bottom of the window over a dimmed screen.
// It closes on a click outside the panel, on Escape, or through close(). While it is
// open the rest of the window takes no input. Put it in an overlay above the screen's
// content (the home screen has one); open() takes the content without owning it.
class BottomSheet : public Gtk::EventBox {
  public:
    BottomSheet();
    ~BottomSheet() override;

    void open(Gtk::Widget& content);
    void close();
    bool isOpen() const { return open_; }

    // Emitted once per open(), when the sheet closes by any way.
    sigc::signal<void>& signal_closed() { return closed_; }

    Gtk::Widget& panel() { return panel_; }

  private:
    bool onButtonPress(GdkEventButton* event);
    bool onKeyPress(GdkEventKey* event);
    void finishClosing();
    void letClicksThrough(bool through);

    Gtk::Revealer revealer_;
    Gtk::Box panel_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Widget* content_ = nullptr;
    bool open_ = false;
    sigc::connection escape_;
    sigc::connection revealed_;
    sigc::signal<void> closed_;
};

}  // namespace pelora
