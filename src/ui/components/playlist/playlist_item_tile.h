#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>

#include "ui/components/playlist/playlist_panel_model.h"

namespace pelora {

// One playlist row: the play/equalizer square, the title and details lines, the "ST"
// track button and the remove button. Built in code rather than from a view: a list of
// a thousand rows is built faster this way. Rows have no window of their own (the list
// is what a drag starts from), which keeps a long list cheap to build.
class PlaylistItemTile : public Gtk::ListBoxRow {
  public:
    explicit PlaylistItemTile(std::string itemId);

    // Applies the row's model; nothing happens when it is the one shown.
    void show(const PlaylistRowModel& model);

    const std::string& itemId() const { return itemId_; }
    int index() const { return index_; }
    void setIndex(int index) { index_ = index; }

    Gtk::Button& tracksButton() { return tracks_; }
    Gtk::Button& removeButton() { return remove_; }
    const std::optional<PlaylistRowModel>& shown() const { return shown_; }
    // How many times a changed model was applied.
    int timesShown() const { return timesShown_; }

  private:
    std::string itemId_;
    int index_ = 0;
    Gtk::Box box_{Gtk::ORIENTATION_HORIZONTAL, 10};
    Gtk::Box square_;
    Gtk::Image icon_;
    Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL, 2};
    Gtk::Label title_;
    Gtk::Label details_;
    Gtk::Button tracks_;
    Gtk::Button remove_;
    Gtk::Image removeIcon_;
    std::optional<PlaylistRowModel> shown_;
    int timesShown_ = 0;
};

}  // namespace pelora
