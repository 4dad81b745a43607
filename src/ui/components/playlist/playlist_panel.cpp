/*
 * Builds the playlist card and keeps it in step with the app's state. Four watches turn provider
 * state and the flags `picking_`, `importing_` and `dragging_` into models, which `showHeader`,
 * `showLook` and `showRows` put into the widgets. User input goes the other way, to the playlist
 * or playback provider, and what it changes there comes back through the watches. Rows live in
 * `tiles_`, keyed by item id, and join the list as light placeholders; the ones in view get their
 * widgets first and the rest on idle turns. The watches start last in the constructor, and tasks
 * that outlive the panel look at `alive_` before touching it again.
 */
#include "ui/components/playlist/playlist_panel.h"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "features/cast_protocols/application/playback_session_providers.h"
#include "features/discovery/application/discovery_providers.h"
#include "features/playlist/application/playlist_providers.h"
#include "ui/components/playlist/file_picker.h"
#include "ui/support/accessible.h"
#include "ui/support/ui_providers.h"
#include "ui/theme/app_icons.h"

namespace pelora {

namespace {

constexpr const char* kUriListTarget = "text/uri-list";

// Adding a class that is there already, or removing one that is not, changes nothing, so callers
// can pass the current state each time.
void setClass(Gtk::Widget& widget, const char* name, bool on) {
    auto style = widget.get_style_context();
    if (on) {
        style->add_class(name);
    } else {
        style->remove_class(name);
    }
}

void iconButton(Gtk::Button& button, Gtk::Image& image, std::string_view icon) {
    image.set_from_icon_name(std::string(icon), Gtk::ICON_SIZE_BUTTON);
    button.set_image(image);
    button.set_relief(Gtk::RELIEF_NONE);
    button.set_valign(Gtk::ALIGN_CENTER);
    button.get_style_context()->add_class("icon-button");
}

}  // namespace

PlaylistPanel::PlaylistPanel(Registry& registry, SnackBar& snackBar, BottomSheet& bottomSheet)
    : registry_(registry),
      snackBar_(snackBar),
      bottomSheet_(bottomSheet),
      headerWatch_(
          registry,
          [this](Registry& r) {
              const auto& playlist = r.read(playlistProvider)->state();
              return playlistHeaderModel(playlist.items.size(), playlist.autoplay,
                                         picking_ || importing_, textsOf(r));
          },
          [this](const PlaylistHeaderModel& model) { showHeader(model); }),
      lookWatch_(
          registry,
          [this](Registry& r) {
              return playlistPanelLook(r.read(playlistProvider)->state(), importing_, dragging_,
                                       textsOf(r));
          },
          [this](const PlaylistPanelLook& look) { showLook(look); }),
      rowsWatch_(
          registry,
          [](Registry& r) {
              return playlistRowModels(r.read(playlistProvider)->state(),
                                       playingItemId(r.read(playbackSessionProvider)->state()),
                                       textsOf(r));
          },
          [this](const std::vector<PlaylistRowModel>& rows) { showRows(rows); }),
      playingWatch_(
          registry,
          [](Registry& r) { return playingItemId(r.read(playbackSessionProvider)->state()); },
          [this](const std::optional<std::string>&) { rowsWatch_.refresh(); }) {
    card_.get_style_context()->add_class("playlist-panel");
    setAccessibleId(*this, "playlist.panel");
    buildHeader();
    buildBody();
    add(card_);
    // This runs before the flags below are set, because `show_all` skips a flagged widget along
    // with its children. The other way round, the icon and label inside the autoplay chip would
    // stay hidden when the model shows the chip.
    card_.show_all();
    // Shown or hidden by the models, whatever shows the window.
    for (Gtk::Widget* managed : std::initializer_list<Gtk::Widget*>{
             &count_, &autoplay_, &clear_, &banner_, &addIcon_, &addSpinner_}) {
        managed->set_no_show_all(true);
    }

    dropOverlay_.get_style_context()->add_class("drop-overlay");
    dropIcon_.set_from_icon_name(std::string(AppIcons::videoFile), Gtk::ICON_SIZE_DIALOG);
    dropIcon_.set_pixel_size(64);
    dropText_.set_line_wrap(true);
    dropText_.set_justify(Gtk::JUSTIFY_CENTER);
    dropText_.get_style_context()->add_class("drop-overlay-text");
    dropOverlay_.set_valign(Gtk::ALIGN_FILL);
    dropOverlay_.set_halign(Gtk::ALIGN_FILL);
    auto* centre = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
    centre->set_valign(Gtk::ALIGN_CENTER);
    centre->pack_start(dropIcon_, Gtk::PACK_SHRINK);
    centre->pack_start(dropText_, Gtk::PACK_SHRINK);
    dropOverlay_.pack_start(*centre, Gtk::PACK_EXPAND_WIDGET);
    // The same order as for the card: the children are shown first, then the overlay is shut off
    // from later `show_all` calls and hidden until `showLook` wants it.
    dropOverlay_.show_all();
    dropOverlay_.set_no_show_all(true);
    dropOverlay_.hide();
    setAccessibleId(dropOverlay_, "playlist.dropOverlay");
    add_overlay(dropOverlay_);
    // The overlay covers the whole panel, so pointer input has to go through it to the widgets
    // beneath.
    set_overlay_pass_through(dropOverlay_, true);

    setUpDropTarget();

    // Started only now, when the widgets that the callbacks write to are built and in place.
    headerWatch_.on(playlistProvider).on(localizationsProvider).start();
    lookWatch_.on(playlistProvider).on(localizationsProvider).start();
    rowsWatch_.on(playlistProvider).on(localizationsProvider).start();
    // `rowsWatch_` is not registered on the playback session, although its models depend on it. A
    // session change gets there through this watch, which works out no more than the playing
    // item's id and then refreshes the rows.
    playingWatch_.on(playbackSessionProvider).start();
}

// The timer and idle callbacks hold a plain `this`, so they must be cut here or they would run on
// a dead panel. Tasks still waiting cannot be cut that way; they hold their own copy of `alive_`
// and find it false when they resume.
PlaylistPanel::~PlaylistPanel() {
    *alive_ = false;
    bannerPulse_.disconnect();
    scrolled_.disconnect();
    contentIdle_.disconnect();
    inViewIdle_.disconnect();
    retireIdle_.disconnect();
}

void PlaylistPanel::buildHeader() {
    header_.get_style_context()->add_class("playlist-header");
    title_.get_style_context()->add_class("playlist-title");
    title_.set_ellipsize(Pango::ELLIPSIZE_END);
    title_.set_xalign(0);
    count_.get_style_context()->add_class("badge");
    count_.set_valign(Gtk::ALIGN_CENTER);
    setAccessibleId(count_, "playlist.count");

    autoplayIcon_.set_from_icon_name(std::string(AppIcons::repeat), Gtk::ICON_SIZE_MENU);
    autoplayBox_.pack_start(autoplayIcon_, Gtk::PACK_SHRINK);
    autoplayBox_.pack_start(autoplayLabel_, Gtk::PACK_SHRINK);
    autoplay_.add(autoplayBox_);
    autoplay_.get_style_context()->add_class("chip");
    autoplay_.set_valign(Gtk::ALIGN_CENTER);
    setAccessibleId(autoplay_, "playlist.autoplay");
    autoplay_.signal_clicked().connect(
        [this] { registry_.read(playlistProvider)->toggleAutoplay(); });

    addIcon_.set_from_icon_name(std::string(AppIcons::add), Gtk::ICON_SIZE_MENU);
    addBox_.pack_start(addIcon_, Gtk::PACK_SHRINK);
    addBox_.pack_start(addSpinner_, Gtk::PACK_SHRINK);
    addBox_.pack_start(addLabel_, Gtk::PACK_SHRINK);
    add_.add(addBox_);
    add_.get_style_context()->add_class("outlined");
    add_.get_style_context()->add_class("compact");
    add_.set_valign(Gtk::ALIGN_CENTER);
    setAccessibleId(add_, "playlist.add");
    add_.signal_clicked().connect([this] { pickVideoFiles().detach(); });

    iconButton(clear_, clearIcon_, AppIcons::trash);
    setAccessibleId(clear_, "playlist.clear");
    clear_.signal_clicked().connect([this] { registry_.read(playlistProvider)->clear().detach(); });

    header_.pack_start(title_, Gtk::PACK_SHRINK);
    header_.pack_start(count_, Gtk::PACK_SHRINK);
    header_.pack_end(clear_, Gtk::PACK_SHRINK);
    header_.pack_end(add_, Gtk::PACK_SHRINK);
    header_.pack_end(autoplay_, Gtk::PACK_SHRINK);
    card_.pack_start(header_, Gtk::PACK_SHRINK);

    banner_.get_style_context()->add_class("import-banner");
    bannerProgress_.get_style_context()->add_class("thin");
    bannerText_.get_style_context()->add_class("accent");
    bannerText_.set_ellipsize(Pango::ELLIPSIZE_END);
    bannerText_.set_xalign(0);
    bannerRow_.pack_start(bannerSpinner_, Gtk::PACK_SHRINK);
    bannerRow_.pack_start(bannerText_, Gtk::PACK_EXPAND_WIDGET);
    banner_.pack_start(bannerProgress_, Gtk::PACK_SHRINK);
    banner_.pack_start(bannerRow_, Gtk::PACK_SHRINK);
    setAccessibleId(banner_, "playlist.importBanner");
    card_.pack_start(banner_, Gtk::PACK_SHRINK);
    card_.pack_start(divider_, Gtk::PACK_SHRINK);
}

void PlaylistPanel::buildBody() {
    loadingSpinner_.set_size_request(32, 32);
    loadingSpinner_.set_halign(Gtk::ALIGN_CENTER);
    loadingSpinner_.set_valign(Gtk::ALIGN_CENTER);
    loadingSpinner_.set_vexpand(true);
    setAccessibleId(loadingSpinner_, "playlist.loading");
    loading_.pack_start(loadingSpinner_, Gtk::PACK_EXPAND_WIDGET);

    emptyCircle_.get_style_context()->add_class("drop-zone-icon");
    emptyCircle_.set_halign(Gtk::ALIGN_CENTER);
    emptyIcon_.set_from_icon_name(std::string(AppIcons::videoFile), Gtk::ICON_SIZE_DIALOG);
    emptyIcon_.set_pixel_size(36);
    emptyCircle_.pack_start(emptyIcon_, Gtk::PACK_EXPAND_WIDGET);
    emptyHeading_.get_style_context()->add_class("drop-zone-heading");
    emptyHeading_.set_line_wrap(true);
    emptyHeading_.set_justify(Gtk::JUSTIFY_CENTER);
    emptyHint_.get_style_context()->add_class("caption");
    emptyHint_.set_line_wrap(true);
    emptyHint_.set_justify(Gtk::JUSTIFY_CENTER);
    emptyHint_.set_max_width_chars(40);
    chooseIcon_.set_from_icon_name(std::string(AppIcons::folder), Gtk::ICON_SIZE_BUTTON);
    chooseBox_.pack_start(chooseIcon_, Gtk::PACK_SHRINK);
    chooseBox_.pack_start(chooseLabel_, Gtk::PACK_SHRINK);
    choose_.add(chooseBox_);
    choose_.get_style_context()->add_class("outlined");
    choose_.set_halign(Gtk::ALIGN_CENTER);
    setAccessibleId(choose_, "playlist.choose");
    choose_.signal_clicked().connect([this] { pickVideoFiles().detach(); });
    empty_.set_valign(Gtk::ALIGN_CENTER);
    empty_.set_halign(Gtk::ALIGN_CENTER);
    empty_.set_margin_top(16);
    empty_.set_margin_bottom(16);
    empty_.set_margin_start(16);
    empty_.set_margin_end(16);
    empty_.pack_start(emptyCircle_, Gtk::PACK_SHRINK);
    empty_.pack_start(emptyHeading_, Gtk::PACK_SHRINK);
    empty_.pack_start(emptyHint_, Gtk::PACK_SHRINK);
    empty_.pack_start(choose_, Gtk::PACK_SHRINK);
    setAccessibleId(empty_, "playlist.empty");
    emptyScroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    emptyScroller_.add(empty_);

    list_.set_selection_mode(Gtk::SELECTION_NONE);
    list_.set_activate_on_single_click(true);
    list_.get_style_context()->add_class("playlist-list");
    setAccessibleId(list_, "playlist.list");
    // The list places a row by its tile's index, both on `add` and on `invalidate_sort`, so a tile
    // needs its index before it joins. The casts hold because only `PlaylistItemTile` rows are
    // ever added to this list.
    list_.set_sort_func([](Gtk::ListBoxRow* a, Gtk::ListBoxRow* b) {
        return static_cast<PlaylistItemTile*>(a)->index() -
               static_cast<PlaylistItemTile*>(b)->index();
    });
    list_.signal_row_activated().connect([this](Gtk::ListBoxRow* row) {
        onRowTapped(static_cast<PlaylistItemTile*>(row)->itemId());
    });
    // Connected with `false` so that it runs before the list's own key handling.
    list_.signal_key_press_event().connect(sigc::mem_fun(*this, &PlaylistPanel::onListKey), false);
    listScroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    listScroller_.add(list_);
    // Rows scrolled into view are built before the next frame draws them.
    scrolled_ = listScroller_.get_vadjustment()->signal_value_changed().connect([this] {
        // Once `contentIdle_` has ended, every row has its widgets and scrolling needs nothing
        // more. Until then one pending callback is enough for a burst of scroll steps, since it
        // reads the scroll position when it runs.
        if (contentIdle_.connected() && !inViewIdle_.connected()) {
            inViewIdle_ = Glib::signal_idle().connect(
                [this] {
                    buildRowsInView();
                    return false;
                },
                GDK_PRIORITY_REDRAW - 10);
        }
    });
    setUpRowDragging();

    body_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
    body_.add(loading_, "loading");
    body_.add(emptyScroller_, "empty");
    body_.add(listScroller_, "list");
    body_.set_vexpand(true);
    card_.pack_start(body_, Gtk::PACK_EXPAND_WIDGET);
}

void PlaylistPanel::setUpDropTarget() {
    // One target for both kinds of drag: files from the desktop, rows from this list.
    // Motion is answered here, so that files are only ever copied from their source.
    drag_dest_set({Gtk::TargetEntry(kUriListTarget, Gtk::TargetFlags(0), 0),
                   Gtk::TargetEntry(kRowTarget, Gtk::TARGET_SAME_APP, 1)},
                  Gtk::DEST_DEFAULT_DROP, Gdk::ACTION_COPY | Gdk::ACTION_MOVE);
    // Only the drop itself is left to GTK's defaults, so this handler must give a status for each
    // motion. A drag with neither target gets an empty action, which refuses it.
    signal_drag_motion().connect(
        [this](const Glib::RefPtr<Gdk::DragContext>& context, int, int, guint time) {
            const auto target = drag_dest_find_target(context);
            if (target == kUriListTarget) {
                // Only files raise the overlay; a row being moved within the list leaves the view
                // as it is.
                setDragging(true);
                context->drag_status(Gdk::ACTION_COPY, time);
            } else if (target == kRowTarget) {
                context->drag_status(Gdk::ACTION_MOVE, time);
            } else {
                context->drag_status(Gdk::DragAction(0), time);
            }
            // Returning false would tell GTK that the pointer is not over a drop zone here.
            return true;
        });
    signal_drag_leave().connect(
        [this](const Glib::RefPtr<Gdk::DragContext>&, guint) { setDragging(false); });
    // Tests deliver drops without a drag context; nothing here needs one.
    signal_drag_data_received().connect([this](const Glib::RefPtr<Gdk::DragContext>&, int x, int y,
                                               const Gtk::SelectionData& selection, guint, guint) {
        // Takes the overlay down even if no leave signal came first; if one did, `setDragging`
        // sees no change and returns.
        setDragging(false);
        if (selection.get_target() == kRowTarget) {
            onRowDropped(selection.get_data_as_string(), x, y);
            return;
        }
        std::vector<std::string> paths;
        for (const auto& uri : selection.get_uris()) {
            // A URI that names no local file throws, and only that one is skipped; the other files
            // of the same drop are still added.
            try {
                paths.push_back(Glib::filename_from_uri(uri));
            } catch (const Glib::Error&) {
                // Not a local file.
            }
        }
        // Called even with an empty list, so that a drop without local files gets its message too.
        addDroppedFiles(std::move(paths)).detach();
    });
}

void PlaylistPanel::setUpRowDragging() {
    // A row is dragged by pressing it and moving past the drag threshold; the list is the
    // source, so rows need no window of their own.
    list_.drag_source_set({Gtk::TargetEntry(kRowTarget, Gtk::TARGET_SAME_APP, 1)},
                          Gdk::BUTTON1_MASK, Gdk::ACTION_MOVE);
    list_.drag_source_set_icon(std::string(AppIcons::dragHandle));
    // The drag starts later than the press and does not say which row it began on, so the press
    // notes the row's id for `drag_data_get`. A press below the last row clears it, so that a drag
    // from there does not carry the row pressed before. Returning false lets the click and the
    // drag go on as usual.
    list_.signal_button_press_event().connect(
        [this](GdkEventButton* event) {
            auto* row = list_.get_row_at_y(static_cast<int>(event->y));
            pressedItemId_ = row ? static_cast<PlaylistItemTile*>(row)->itemId() : std::string();
            return false;
        },
        false);
    list_.signal_drag_data_get().connect(
        [this](const Glib::RefPtr<Gdk::DragContext>&, Gtk::SelectionData& selection, guint, guint) {
            selection.set(kRowTarget, pressedItemId_);
        });
}

void PlaylistPanel::showHeader(const PlaylistHeaderModel& model) {
    title_.set_text(model.title);
    count_.set_visible(model.showCount);
    count_.set_text(model.count);
    autoplay_.set_visible(model.showAutoplay);
    setClass(autoplay_, "selected", model.autoplayOn);
    autoplayLabel_.set_text(model.autoplayLabel);
    autoplay_.set_tooltip_text(model.autoplayTooltip);
    addIcon_.set_visible(!model.busy);
    addSpinner_.set_visible(model.busy);
    if (model.busy) {
        addSpinner_.start();
    } else {
        addSpinner_.stop();
    }
    addLabel_.set_text(model.addLabel);
    // Busy covers both choosing and importing, the same two flags that make `pickVideoFiles`
    // return at once.
    add_.set_sensitive(!model.busy);
    clear_.set_visible(model.showClear);
    setIconButtonText(clear_, model.clearTooltip);
}

void PlaylistPanel::showLook(const PlaylistPanelLook& look) {
    switch (look.body) {
        case PlaylistBody::loading:
            body_.set_visible_child(loading_);
            loadingSpinner_.start();
            break;
        case PlaylistBody::empty:
            body_.set_visible_child(emptyScroller_);
            loadingSpinner_.stop();
            break;
        case PlaylistBody::list:
            body_.set_visible_child(listScroller_);
            loadingSpinner_.stop();
            break;
    }
    banner_.set_visible(look.importing);
    bannerText_.set_text(look.importingText);
    // The look can change during an import, for instance when a drag enters, and this then runs
    // again. Checking the connection keeps a second pulse timer from being started beside the
    // first, whose connection would be lost.
    if (look.importing && !bannerPulse_.connected()) {
        bannerSpinner_.start();
        bannerPulse_ = Glib::signal_timeout().connect(
            [this] {
                bannerProgress_.pulse();
                return true;
            },
            120);
    } else if (!look.importing) {
        bannerSpinner_.stop();
        bannerPulse_.disconnect();
    }
    setClass(card_, "dragging", look.dragging);
    setClass(emptyCircle_, "dragging", look.dragging);
    dropOverlay_.set_visible(look.dragging);
    dropText_.set_text(look.dropText);
    emptyHeading_.set_text(look.emptyHeading);
    emptyHint_.set_text(look.emptyHint);
    chooseLabel_.set_text(look.chooseLabel);
}

// Makes the tile and stores it in `tiles_`, which owns it; the caller sets its index and model and
// adds it to the list. The id must not be in `tiles_` yet. The actions copy the id, since they run
// long after this call.
PlaylistItemTile& PlaylistPanel::makeTile(const std::string& itemId) {
    auto tile = std::make_unique<PlaylistItemTile>(
        itemId,
        PlaylistItemTile::Actions{
            .openTracks = [this, itemId] { openTrackPicker(itemId); },
            .remove = [this,
                       itemId] { registry_.read(playlistProvider)->removeItem(itemId).detach(); },
        });
    ++rowsBuilt_;
    // Before the first row has been measured there is no height to give; `buildRowsInView` then
    // hands it to all the tiles at once.
    if (rowHeight_ > 0) {
        tile->setPlaceholderHeight(rowHeight_);
    }
    return *tiles_.emplace(itemId, std::move(tile)).first->second;
}

// Brings the list to the given rows while reusing the tiles whose ids are still wanted. Retired or
// unwanted tiles are dealt with first, then each row is updated or made, and only then is the
// order mended, because a tile's index is what the list sorts by.
void PlaylistPanel::showRows(const std::vector<PlaylistRowModel>& rows) {
    std::unordered_set<std::string> wanted;
    wanted.reserve(rows.size());
    for (const auto& row : rows) {
        wanted.insert(row.id);
    }
    bool removed = false;
    // Emptying a long list in one go would hold up the main loop, so its tiles move to `retiring_`
    // and leave the list a few at a time. They are still children of `list_` meanwhile, though no
    // longer in `tiles_`.
    if (rows.empty() && tiles_.size() > kRowsRetiredAtOnce) {
        for (auto& [id, tile] : tiles_) {
            retiring_.push_back(std::move(tile));
        }
        tiles_.clear();
        removed = true;
        if (!retireIdle_.connected()) {
            retireIdle_ = Glib::signal_idle().connect(
                sigc::mem_fun(*this, &PlaylistPanel::retireSomeRows), Glib::PRIORITY_DEFAULT_IDLE);
        }
    } else {
        // Leftover rows must be out before new ones come in: they would stand among them and shift
        // the positions that `tileAt` counts. So `retiring_` holds tiles only while `tiles_` is
        // empty.
        retireAllRows();
    }
    for (auto it = tiles_.begin(); it != tiles_.end();) {
        if (wanted.count(it->first) == 0) {
            list_.remove(*it->second);
            it = tiles_.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    bool moved = false;
    std::vector<PlaylistItemTile*> added;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int index = static_cast<int>(i);
        if (auto found = tiles_.find(rows[i].id); found != tiles_.end()) {
            // Noted before the index is overwritten. With A at 0 and B at 1, putting X between
            // them gives X index 1 while B still has 1; B then becomes 2, which counts as a move
            // and has the list sorted again below.
            moved = moved || found->second->index() != index;
            found->second->setIndex(index);
            found->second->show(rows[i]);
            continue;
        }
        auto& tile = makeTile(rows[i].id);
        // Set before `add`, which uses it to find the row's place.
        tile.setIndex(index);
        tile.show(rows[i]);
        list_.add(tile);
        added.push_back(&tile);
    }
    // Rows join the list hidden and are shown once all are in: GTK restyles every row
    // before a visible one that joins a realized list, which made adding many rows
    // take time in the square of their number.
    for (auto* tile : added) {
        tile->set_visible(true);
    }
    if (moved) {
        list_.invalidate_sort();
    }
    // With no row added, a move or removal matters only while rows are still being built. If the
    // idle work has ended, every tile has its widgets whatever its place.
    if (!added.empty() || ((moved || removed) && contentIdle_.connected())) {
        // Rows still to build may now stand anywhere in the list.
        nextToBuild_ = 0;
        // Done at once rather than left to the idle turn, so that the rows in view are not drawn
        // as blanks first.
        buildRowsInView();
        if (!contentIdle_.connected()) {
            contentIdle_ = Glib::signal_idle().connect(
                sigc::mem_fun(*this, &PlaylistPanel::buildSomeRows), Glib::PRIORITY_DEFAULT_IDLE);
        }
    }
    if (focusAfterRemoval_) {
        // The row after a removed one takes over its index, so the focus stays in place, or goes
        // one up at the end: removing index 4 of 5 leaves 4 rows, and min(4, 3) gives 3. An
        // emptied list gives -1 and no focus.
        const int index = std::min(*focusAfterRemoval_, static_cast<int>(rows.size()) - 1);
        focusAfterRemoval_.reset();
        if (index >= 0) {
            tiles_.at(rows[index].id)->grab_focus();
        }
    }
}

// Idle callback that removes rows for about 4 ms and asks to be called again while any are left.
// The clock is read before each row, so a turn can run over by the time one row takes.
bool PlaylistPanel::retireSomeRows() {
    constexpr auto kSlice = std::chrono::milliseconds(4);
    const auto start = std::chrono::steady_clock::now();
    while (!retiring_.empty() && std::chrono::steady_clock::now() - start < kSlice) {
        list_.remove(*retiring_.back());
        retiring_.pop_back();
    }
    return !retiring_.empty();
}

// Finishes the retiring at once. It does nothing when none is under way, so `showRows` can call it
// freely.
void PlaylistPanel::retireAllRows() {
    retireIdle_.disconnect();
    for (auto& tile : retiring_) {
        list_.remove(*tile);
    }
    retiring_.clear();
}

// Counts the rows in `list_`, not those in `tiles_`; the two agree once no retired row is left.
// Null past the last row.
PlaylistItemTile* PlaylistPanel::tileAt(int index) {
    return static_cast<PlaylistItemTile*>(list_.get_row_at_index(index));
}

// Builds the widgets of the rows in view and of about one row beyond each edge. Positions come
// from dividing by one common row height, so the first call has to build row 0 and measure it.
void PlaylistPanel::buildRowsInView() {
    if (tiles_.empty()) {
        return;
    }
    if (rowHeight_ == 0) {
        // Every row is as high as the first one built.
        auto* first = tileAt(0);
        first->buildContent();
        int natural = 0;
        first->get_preferred_height(rowHeight_, natural);
        // `rowHeight_` is divided by below, and 0 stands for not measured yet, so it is kept at 1
        // or more.
        rowHeight_ = std::max(rowHeight_, 1);
        for (auto& [id, tile] : tiles_) {
            tile->setPlaceholderHeight(rowHeight_);
        }
    }
    const auto adjustment = listScroller_.get_vadjustment();
    const double top = adjustment->get_value();
    double height = adjustment->get_page_size();
    if (height <= 1) {
        // The list has not been laid out yet: it gets about the body's height.
        height = body_.get_allocated_height();
    }
    // If the body has no height either, the window's size stands in for it. Without a window the
    // height is 0, and at the top of the list rows 0 and 1 are still built.
    if (height <= 1) {
        int width = 0;
        int windowHeight = 0;
        if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) {
            window->get_size(width, windowHeight);
        }
        height = windowHeight;
    }
    // With rows 50 high, scrolled to 200 in a view of 300, this gives 4 - 1 = 3 and 10 + 1 = 11.
    // At the top the -1 is raised to 0; past the end the loop stops at the first missing tile.
    const int from = std::max(0, static_cast<int>(top / rowHeight_) - 1);
    const int to = static_cast<int>((top + height) / rowHeight_) + 1;
    for (int index = from; index <= to; ++index) {
        auto* tile = tileAt(index);
        if (tile == nullptr) {
            break;
        }
        tile->buildContent();
    }
}

// Idle callback that builds up to `kRowsBuiltPerTurn` rows beyond those in view, going on from
// `nextToBuild_`. Rows that have their widgets are passed over without counting, so a turn is not
// spent on them. Returning false ends the connection, which is how the rest of the panel knows
// that all rows are built.
bool PlaylistPanel::buildSomeRows() {
    buildRowsInView();
    const int count = static_cast<int>(tiles_.size());
    for (int built = 0; nextToBuild_ < count && built < kRowsBuiltPerTurn; ++nextToBuild_) {
        auto* tile = tileAt(nextToBuild_);
        if (!tile->hasContent()) {
            tile->buildContent();
            ++built;
        }
    }
    return nextToBuild_ < count;
}

// Motion signals come in a stream during a drag; only a real change recomputes the look.
void PlaylistPanel::setDragging(bool dragging) {
    if (dragging_ == dragging) {
        return;
    }
    dragging_ = dragging;
    lookWatch_.refresh();
}

// `picking_` and `importing_` are plain members that no provider announces, so this must follow
// each change to them. Both models depend on them.
void PlaylistPanel::refreshPanelState() {
    headerWatch_.refresh();
    lookWatch_.refresh();
}

// With a receiver selected, a tap casts the item; otherwise it only selects it. The item is looked
// up in the current state, and a row whose item is gone does nothing.
void PlaylistPanel::onRowTapped(const std::string& itemId) {
    auto playlist = registry_.read(playlistProvider);
    if (registry_.read(discoveryProvider)->state().selectedReceiver()) {
        const auto& items = playlist->state().items;
        const auto found = std::find_if(items.begin(), items.end(),
                                        [&](const MediaItem& item) { return item.id == itemId; });
        if (found != items.end()) {
            registry_.read(playbackSessionProvider)->castItem(*found).detach();
        }
        return;
    }
    playlist->selectItem(itemId);
}

// Turns the drop point into a gap between rows, from 0 above the first to the row count below the
// last, counted with the dragged row still in its place. An id without a tile is ignored.
void PlaylistPanel::onRowDropped(const std::string& itemId, int panelX, int panelY) {
    auto* tile = tileFor(itemId);
    if (tile == nullptr) {
        return;
    }
    int x = 0;
    int y = 0;
    // The drop is given in panel coordinates, while rows are found in those of the list, which
    // also take in how far it is scrolled.
    if (!translate_coordinates(list_, panelX, panelY, x, y)) {
        return;
    }
    int gap = static_cast<int>(tiles_.size());
    if (y < 0) {
        gap = 0;
    } else if (auto* over = list_.get_row_at_y(y)) {
        const auto alloc = over->get_allocation();
        const int overIndex = static_cast<PlaylistItemTile*>(over)->index();
        // The half of the row under the pointer decides. For row 2 at y 100 with height 50 the
        // middle is 125: a drop at 110 gives gap 2, one at 130 gives gap 3.
        gap = y < alloc.get_y() + alloc.get_height() / 2 ? overIndex : overIndex + 1;
    }
    const int from = tile->index();
    registry_.read(playlistProvider)->reorder(from, reorderTargetIndex(from, gap)).detach();
}

Task<void> PlaylistPanel::addDroppedFiles(std::vector<std::string> paths) {
    // Copied into the task, because the panel may be gone after the wait and `alive_` with it.
    auto alive = alive_;
    auto playlist = registry_.read(playlistProvider);
    const int added = co_await playlist->addFilesFromPaths(std::move(paths));
    if (*alive) {
        snackBar_.showMessage(dropResultMessage(added, textsOf(registry_)));
    }
}

Task<void> PlaylistPanel::pickVideoFiles() {
    if (picking_ || importing_) {
        co_return;
    }
    // Set before the first wait, so that a second click finds it and returns. `importing_` follows
    // only once files are chosen, and it is what brings up the banner.
    picking_ = true;
    refreshPanelState();
    auto alive = alive_;
    // Fetched before the dialog opens, so that files chosen after the panel is gone can still be
    // added without reading a member.
    auto playlist = registry_.read(playlistProvider);
    try {
        const auto& texts = textsOf(registry_);
        // Named first: g++ 12 frees braced temporaries of a co_await's operands wrongly.
        FilePickRequest request{.title = texts.chooseVideo(),
                                .filterName = texts.myVideos(),
                                .patterns = videoFilePatterns(),
                                .multiple = true};
        auto paths =
            co_await pickLocalFiles(dynamic_cast<Gtk::Window*>(get_toplevel()), std::move(request));
        if (!paths.empty()) {
            if (*alive && !importing_) {
                importing_ = true;
                refreshPanelState();
            }
            const int added = co_await playlist->addFilesFromPaths(std::move(paths));
            if (!*alive) {
                co_return;
            }
            if (auto message = pickResultMessage(added, textsOf(registry_))) {
                snackBar_.showMessage(*message);
            }
        }
    } catch (const std::exception&) {
        // Whatever went wrong, the panel leaves its busy state.
    }
    // The error path also ends here, so the flags need this check before they are touched.
    if (!*alive) {
        co_return;
    }
    // Both are cleared whichever stage was reached: a cancelled dialog has set only the first.
    picking_ = false;
    importing_ = false;
    refreshPanelState();
}

void PlaylistPanel::openTrackPicker(const std::string& itemId) {
    // The panel keeps the sheet because `bottomSheet_` is given a reference to it. Opening another
    // replaces the one before.
    sheet_ =
        std::make_unique<TrackPickerSheet>(registry_, itemId, [this] { bottomSheet_.close(); });
    bottomSheet_.open(*sheet_);
}

bool PlaylistPanel::onListKey(GdkEventKey* event) {
    if (event->keyval != GDK_KEY_Delete && event->keyval != GDK_KEY_KP_Delete) {
        return false;
    }
    // The focus child is the row even when the focus is on a button inside it, so Delete works
    // from there too.
    auto* row = dynamic_cast<PlaylistItemTile*>(list_.get_focus_child());
    if (row == nullptr) {
        return false;
    }
    // Noted before the removal starts, so that it is there when `showRows` runs for the shorter
    // list; that call uses it once and clears it.
    focusAfterRemoval_ = row->index();
    registry_.read(playlistProvider)->removeItem(row->itemId()).detach();
    return true;
}

PlaylistItemTile* PlaylistPanel::tileFor(const std::string& itemId) {
    auto found = tiles_.find(itemId);
    return found == tiles_.end() ? nullptr : found->second.get();
}

std::vector<PlaylistItemTile*> PlaylistPanel::tilesInOrder() {
    std::vector<PlaylistItemTile*> tiles;
    for (auto& [id, tile] : tiles_) {
        tiles.push_back(tile.get());
    }
    // The order of `tiles_` is not that of the list, so the tiles are sorted by the index
    // `showRows` gave them.
    std::sort(tiles.begin(), tiles.end(), [](auto* a, auto* b) { return a->index() < b->index(); });
    return tiles;
}

}  // namespace pelora
