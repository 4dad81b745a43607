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

PlaylistItemTile::PlaylistItemTile(std::string itemId) : itemId_(std::move(itemId)) {
    get_style_context()->add_class("playlist-row");

    square_.get_style_context()->add_class("playlist-row-icon");
    square_.set_size_request(32, 32);
    square_.set_valign(Gtk::ALIGN_CENTER);
    icon_.set_pixel_size(16);
    // Centred by the square alone: an expanding icon would widen the square in the row.
    icon_.set_halign(Gtk::ALIGN_CENTER);
    icon_.set_valign(Gtk::ALIGN_CENTER);
    square_.pack_start(icon_, Gtk::PACK_EXPAND_WIDGET);

    title_.set_xalign(0);
    title_.set_ellipsize(Pango::ELLIPSIZE_END);
    title_.set_single_line_mode(true);
    title_.get_style_context()->add_class("playlist-row-title");
    details_.set_xalign(0);
    details_.set_ellipsize(Pango::ELLIPSIZE_END);
    details_.set_single_line_mode(true);
    details_.get_style_context()->add_class("caption");
    texts_.set_valign(Gtk::ALIGN_CENTER);
    texts_.pack_start(title_, Gtk::PACK_SHRINK);
    texts_.pack_start(details_, Gtk::PACK_SHRINK);

    tracks_.set_label("ST");
    tracks_.set_valign(Gtk::ALIGN_CENTER);
    tracks_.get_style_context()->add_class("track-button");
    remove_.set_image(removeIcon_);
    removeIcon_.set_from_icon_name(std::string(AppIcons::close), Gtk::ICON_SIZE_MENU);
    remove_.set_valign(Gtk::ALIGN_CENTER);
    remove_.get_style_context()->add_class("icon-button");
    remove_.set_relief(Gtk::RELIEF_NONE);

    box_.pack_start(square_, Gtk::PACK_SHRINK);
    box_.pack_start(texts_, Gtk::PACK_EXPAND_WIDGET);
    box_.pack_start(tracks_, Gtk::PACK_SHRINK);
    box_.pack_start(remove_, Gtk::PACK_SHRINK);
    add(box_);
    show_all();
}

void PlaylistItemTile::show(const PlaylistRowModel& model) {
    if (shown_ && *shown_ == model) {
        return;
    }
    const bool playing = model.look == RowLook::playing;
    const bool highlighted = model.look != RowLook::normal;
    if (!shown_ || shown_->look != model.look) {
        setClass(*this, "playing", playing);
        setClass(*this, "active", model.look == RowLook::active);
        setClass(square_, "highlight", highlighted);
        setClass(title_, "highlight", highlighted);
        icon_.set_from_icon_name(std::string(playing ? AppIcons::equalizer : AppIcons::play),
                                 Gtk::ICON_SIZE_BUTTON);
    }
    if (!shown_ || shown_->tracks != model.tracks) {
        setClass(tracks_, "selected", model.tracks == TrackButtonLook::selected);
        setClass(tracks_, "choice", model.tracks == TrackButtonLook::choice);
    }
    if (!shown_ || shown_->title != model.title) {
        title_.set_text(model.title);
        setAccessibleName(*this, model.title);
    }
    if (!shown_ || shown_->details != model.details) {
        details_.set_text(model.details);
    }
    if (!shown_ || shown_->tracksTooltip != model.tracksTooltip) {
        tracks_.set_tooltip_text(model.tracksTooltip);
        setAccessibleName(tracks_, model.tracksTooltip);
    }
    if (!shown_ || shown_->removeTooltip != model.removeTooltip) {
        setIconButtonText(remove_, model.removeTooltip);
    }
    shown_ = model;
    ++timesShown_;
}

}  // namespace pelora
