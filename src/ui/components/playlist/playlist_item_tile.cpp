#include "ui/components/playlist/playlist_item_tile.h"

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

// Ten widgets: each widget costs its style, its size and its layout, a
// thousand times in a long list. The buttons take their child from here rather than
// from set_label() or set_image(), which read style properties through the widget's
// whole path up to the window, and that grows with the list.
struct PlaylistItemTile::Content {
    Content();
    // Shows `model`; `before` is the model these widgets show already, if any.
    void apply(const PlaylistRowModel& model, const PlaylistRowModel* before);

    // In boxes rather than a grid: a box's children take the focus in their order even
    // before they have a place, as when Tab enters a row just built.
    Gtk::Box box{Gtk::ORIENTATION_HORIZONTAL, 10};
    // The square: the image draws its own border.
    Gtk::Image icon;
    Gtk::Box texts{Gtk::ORIENTATION_VERTICAL, 2};
    Gtk::Label title;
    Gtk::Label details;
    Gtk::Button tracks;
    Gtk::Label tracksLabel{"ST"};
    Gtk::Button remove;
    Gtk::Image removeIcon;
};

PlaylistItemTile::Content::Content() {
    icon.get_style_context()->add_class("playlist-row-icon");
    icon.set_size_request(32, 32);
    icon.set_pixel_size(16);
    icon.set_valign(Gtk::ALIGN_CENTER);

    title.set_xalign(0);
    title.set_ellipsize(Pango::ELLIPSIZE_END);
    title.set_single_line_mode(true);
    title.get_style_context()->add_class("playlist-row-title");
    details.set_xalign(0);
    details.set_ellipsize(Pango::ELLIPSIZE_END);
    details.set_single_line_mode(true);
    details.get_style_context()->add_class("caption");
    texts.set_valign(Gtk::ALIGN_CENTER);
    texts.pack_start(title, Gtk::PACK_SHRINK);
    texts.pack_start(details, Gtk::PACK_SHRINK);

    tracks.add(tracksLabel);
    tracks.set_valign(Gtk::ALIGN_CENTER);
    tracks.get_style_context()->add_class("text-button");
    tracks.get_style_context()->add_class("track-button");
    removeIcon.set_from_icon_name(std::string(AppIcons::close), Gtk::ICON_SIZE_MENU);
    remove.add(removeIcon);
    remove.set_valign(Gtk::ALIGN_CENTER);
    remove.get_style_context()->add_class("image-button");
    remove.get_style_context()->add_class("icon-button");
    remove.set_relief(Gtk::RELIEF_NONE);

    box.pack_start(icon, Gtk::PACK_SHRINK);
    box.pack_start(texts, Gtk::PACK_EXPAND_WIDGET);
    box.pack_start(tracks, Gtk::PACK_SHRINK);
    box.pack_start(remove, Gtk::PACK_SHRINK);
    box.show_all();
}

void PlaylistItemTile::Content::apply(const PlaylistRowModel& model,
                                      const PlaylistRowModel* before) {
    if (!before || before->look != model.look) {
        const bool playing = model.look == RowLook::playing;
        const bool highlighted = model.look != RowLook::normal;
        setClass(icon, "highlight", highlighted);
        setClass(title, "highlight", highlighted);
        icon.set_from_icon_name(std::string(playing ? AppIcons::equalizer : AppIcons::play),
                                Gtk::ICON_SIZE_BUTTON);
    }
    if (!before || before->tracks != model.tracks) {
        setClass(tracks, "selected", model.tracks == TrackButtonLook::selected);
        setClass(tracks, "choice", model.tracks == TrackButtonLook::choice);
    }
    if (!before || before->title != model.title) {
        title.set_text(model.title);
    }
    if (!before || before->details != model.details) {
        details.set_text(model.details);
    }
    if (!before || before->tracksTooltip != model.tracksTooltip) {
        tracks.set_tooltip_text(model.tracksTooltip);
        setAccessibleName(tracks, model.tracksTooltip);
    }
    if (!before || before->removeTooltip != model.removeTooltip) {
        setIconButtonText(remove, model.removeTooltip);
    }
}

PlaylistItemTile::PlaylistItemTile(std::string itemId, Actions actions)
    : itemId_(std::move(itemId)), actions_(std::move(actions)) {
    get_style_context()->add_class("playlist-row");
}

// Here, where Content is complete.
PlaylistItemTile::~PlaylistItemTile() = default;

void PlaylistItemTile::show(const PlaylistRowModel& model) {
    if (shown_ && *shown_ == model) {
        return;
    }
    if (!shown_ || shown_->look != model.look) {
        setClass(*this, "playing", model.look == RowLook::playing);
        setClass(*this, "active", model.look == RowLook::active);
    }
    if (!shown_ || shown_->title != model.title) {
        setAccessibleName(*this, model.title);
    }
    if (content_) {
        content_->apply(model, shown_ ? &*shown_ : nullptr);
    }
    shown_ = model;
    ++timesShown_;
}

void PlaylistItemTile::buildContent() {
    if (content_) {
        return;
    }
    content_ = std::make_unique<Content>();
    if (shown_) {
        content_->apply(*shown_, nullptr);
    }
    content_->tracks.signal_clicked().connect([this] { actions_.openTracks(); });
    content_->remove.signal_clicked().connect([this] { actions_.remove(); });
    set_size_request(-1, -1);
    add(content_->box);
}

void PlaylistItemTile::setPlaceholderHeight(int height) {
    if (!content_) {
        set_size_request(-1, height);
    }
}

Gtk::Button& PlaylistItemTile::tracksButton() {
    buildContent();
    return content_->tracks;
}

Gtk::Button& PlaylistItemTile::removeButton() {
    buildContent();
    return content_->remove;
}

bool PlaylistItemTile::on_focus(Gtk::DirectionType direction) {
    // Tab from the row goes on into its buttons.
    buildContent();
    return Gtk::ListBoxRow::on_focus(direction);
}

}  // namespace pelora
