#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/components/playlist/playlist_panel_model.h"

namespace pelora {

// One playlist row: the play/equalizer square, the title and details lines, the "ST"
// track button and the remove button. Built in code rather than from a view: a list of
// a thousand rows is built faster this way. Rows have no window of their own (the list
// is what a drag starts from).
//
// A row exists at once with its look and accessible name, but its widgets are built
// apart, by `buildContent()`: every widget costs its style, its size and its layout, so
// a long list builds the rows in view first and the others on later turns. Until then
// the row keeps the height of a built one. Reaching a row with the keyboard, or asking
// for one of its buttons, builds it.
class PlaylistItemTile : public Gtk::ListBoxRow {
  public:
    struct Actions {
        std::function<void()> openTracks;
        std::function<void()> remove;
    };

    PlaylistItemTile(std::string itemId, Actions actions);
    ~PlaylistItemTile() override;

    // Applies the row's model; nothing happens when it is the one shown.
    void show(const PlaylistRowModel& model);

    // Builds the row's widgets, unless they are built already.
    void buildContent();
    bool hasContent() const { return content_ != nullptr; }
    // The height the row keeps while its widgets are not built.
    void setPlaceholderHeight(int height);

    const std::string& itemId() const { return itemId_; }
    int index() const { return index_; }
    void setIndex(int index) { index_ = index; }

    // Both build the row's widgets first.
    Gtk::Button& tracksButton();
    Gtk::Button& removeButton();
    const std::optional<PlaylistRowModel>& shown() const { return shown_; }
    // How many times a changed model was applied.
    int timesShown() const { return timesShown_; }

  protected:
    bool on_focus(Gtk::DirectionType direction) override;

  private:
    struct Content;

    std::string itemId_;
    Actions actions_;
    int index_ = 0;
    std::unique_ptr<Content> content_;
    std::optional<PlaylistRowModel> shown_;
    int timesShown_ = 0;
};

}  // namespace pelora
