#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/async/task.h"
#include "core/registry/registry.h"
#include "ui/components/bottom_sheet/bottom_sheet.h"
#include "ui/components/playlist/playlist_item_tile.h"
#include "ui/components/playlist/playlist_panel_model.h"
#include "ui/components/snack_bar/snack_bar.h"
#include "ui/components/track_picker/track_picker_sheet.h"
#include "ui/support/model_watch.h"

namespace pelora {

// The middle of the home screen: the header (title, count, autoplay, add, clear), the
// import banner, and the playlist's rows, its loading spinner or its empty drop zone.
// Rows are dragged to reorder them; video files dragged from the desktop onto any part
// of the panel are added. Rows are keyed by item id and updated in place: a probe result
// re-shows its own row, a position tick shows nothing here.
class PlaylistPanel : public Gtk::Overlay {
  public:
    // The drag target a row carries within the program.
    static constexpr const char* kRowTarget = "application/x-pelora-playlist-row";

    PlaylistPanel(Registry& registry, SnackBar& snackBar, BottomSheet& bottomSheet);
    ~PlaylistPanel() override;

    // The add button's action: the file dialog, then the chosen files are added.
    // Completes when it is over; does nothing while a pick or an import runs.
    Task<void> pickVideoFiles();
    // Opens the track picker of the item in the bottom sheet.
    void openTrackPicker(const std::string& itemId);

    bool isPicking() const { return picking_; }
    bool isImporting() const { return importing_; }
    bool isDragging() const { return dragging_; }

    // For tests and benchmarks.
    PlaylistItemTile* tileFor(const std::string& itemId);
    std::vector<PlaylistItemTile*> tilesInOrder();
    Gtk::ListBox& list() { return list_; }
    TrackPickerSheet* trackPicker() { return sheet_.get(); }
    // How many rows have been made since the panel was.
    std::size_t rowsBuilt() const { return rowsBuilt_; }
    // Whether rows wait for their widgets to be built.
    bool isBuildingRows() const { return contentIdle_.connected(); }

  private:
    void buildHeader();
    void buildBody();
    void setUpDropTarget();

    void showHeader(const PlaylistHeaderModel& model);
    void showLook(const PlaylistPanelLook& look);
    void showRows(const std::vector<PlaylistRowModel>& rows);
    PlaylistItemTile& makeTile(const std::string& itemId);
    PlaylistItemTile* tileAt(int index);
    void buildRowsInView();
    // An idle turn's share of the rows still to build; false once all are.
    bool buildSomeRows();
    bool retireSomeRows();
    void retireAllRows();
    void setDragging(bool dragging);
    void refreshPanelState();

    void onRowTapped(const std::string& itemId);
    void onRowDropped(const std::string& itemId, int panelX, int panelY);
    Task<void> addDroppedFiles(std::vector<std::string> paths);
    bool onListKey(GdkEventKey* event);
    void setUpRowDragging();

    Registry& registry_;
    SnackBar& snackBar_;
    BottomSheet& bottomSheet_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool picking_ = false;
    bool importing_ = false;
    bool dragging_ = false;

    Gtk::Box card_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 8};
    Gtk::Label title_;
    Gtk::Label count_;
    Gtk::Button autoplay_;
    Gtk::Box autoplayBox_{Gtk::ORIENTATION_HORIZONTAL, 4};
    Gtk::Image autoplayIcon_;
    Gtk::Label autoplayLabel_;
    Gtk::Button add_;
    Gtk::Box addBox_{Gtk::ORIENTATION_HORIZONTAL, 6};
    Gtk::Image addIcon_;
    Gtk::Spinner addSpinner_;
    Gtk::Label addLabel_;
    Gtk::Button clear_;
    Gtk::Image clearIcon_;

    Gtk::Box banner_{Gtk::ORIENTATION_VERTICAL};
    Gtk::ProgressBar bannerProgress_;
    Gtk::Box bannerRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
    Gtk::Spinner bannerSpinner_;
    Gtk::Label bannerText_;
    sigc::connection bannerPulse_;
    Gtk::Separator divider_;

    Gtk::Stack body_;
    Gtk::Box loading_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Spinner loadingSpinner_;
    Gtk::ScrolledWindow emptyScroller_;
    Gtk::Box empty_{Gtk::ORIENTATION_VERTICAL, 10};
    Gtk::Box emptyCircle_;
    Gtk::Image emptyIcon_;
    Gtk::Label emptyHeading_;
    Gtk::Label emptyHint_;
    Gtk::Button choose_;
    Gtk::Box chooseBox_{Gtk::ORIENTATION_HORIZONTAL, 6};
    Gtk::Image chooseIcon_;
    Gtk::Label chooseLabel_;
    Gtk::ScrolledWindow listScroller_;
    Gtk::ListBox list_;

    Gtk::Box dropOverlay_{Gtk::ORIENTATION_VERTICAL, 12};
    Gtk::Image dropIcon_;
    Gtk::Label dropText_;

    // Declared after the list: they leave it before it goes.
    std::unordered_map<std::string, std::unique_ptr<PlaylistItemTile>> tiles_;
    // The rows of a cleared list, which leave it over idle turns while it is out of
    // sight: taking a thousand rows out at once held the loop for a fifth of a second.
    // Any new row waits until they are gone.
    std::vector<std::unique_ptr<PlaylistItemTile>> retiring_;
    sigc::connection retireIdle_;
    std::size_t rowsBuilt_ = 0;
    // The rows out of view are built a few at a time, in list order from nextToBuild_,
    // on idle turns; those in view first, and before a frame once scrolled to.
    static constexpr int kRowsBuiltPerTurn = 16;
    // A clear of more rows than this takes them out over idle turns.
    static constexpr std::size_t kRowsRetiredAtOnce = 64;
    int nextToBuild_ = 0;
    int rowHeight_ = 0;
    sigc::connection scrolled_;
    sigc::connection contentIdle_;
    sigc::connection inViewIdle_;
    std::optional<int> focusAfterRemoval_;
    // The row a drag from the list carries: the one pressed last.
    std::string pressedItemId_;
    std::unique_ptr<TrackPickerSheet> sheet_;

    ModelWatch<PlaylistHeaderModel> headerWatch_;
    ModelWatch<PlaylistPanelLook> lookWatch_;
    ModelWatch<std::vector<PlaylistRowModel>> rowsWatch_;
    // The item being cast: a position tick compares it and stops there.
    ModelWatch<std::optional<std::string>> playingWatch_;
};

}  // namespace pelora
