/*
 * Shows the audio and subtitle tracks of one playlist item as chips, with a switch for burning
 * subtitles in and a button to attach a subtitle file. Data goes round in one direction: a watch
 * builds a TrackPickerModel from the registry and show() writes it to the widgets, while clicks
 * only call the playlist, whose new state comes back through the watch. Since show() itself
 * presses chips and moves the switch, their handlers are blocked meanwhile, or showing a model
 * would count as a user's choice.
 */
#include "ui/components/track_picker/track_picker_sheet.h"

#include "features/playlist/application/playlist_providers.h"
#include "features/streaming_engine/application/hls_pipeline_providers.h"
#include "ui/components/playlist/file_picker.h"
#include "ui/components/playlist/playlist_panel_model.h"
#include "ui/support/accessible.h"
#include "ui/support/signal_block.h"
#include "ui/support/ui_providers.h"
#include "ui/theme/app_icons.h"

namespace pelora {

namespace {

void setUpHeading(Gtk::Label& label) {
    label.set_xalign(0);
    label.get_style_context()->add_class("sheet-heading");
}

// The chips are toggle buttons that carry their own pressed state, so the flow box must not select
// anything itself. The high limit per line leaves it to the width where a row of chips breaks.
void setUpChipBox(Gtk::FlowBox& box) {
    box.set_selection_mode(Gtk::SELECTION_NONE);
    box.set_homogeneous(false);
    box.set_column_spacing(6);
    box.set_row_spacing(6);
    box.set_max_children_per_line(30);
}

}  // namespace

TrackPickerSheet::TrackPickerSheet(Registry& registry, std::string itemId,
                                   std::function<void()> close)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      registry_(registry),
      itemId_(std::move(itemId)),
      close_(std::move(close)),
      watch_(
          registry,
          [id = itemId_](Registry& r) {
              // What is read here matches the three providers given to watch_ at the end of the
              // constructor; keep the two in step. The item id is the lambda's own copy, taken
              // from the member because the parameter has been moved from by then.
              return trackPickerModel(r.read(playlistProvider)->state(), id,
                                      r.read(subtitleBurnInSupportedProvider), textsOf(r));
          },
          [this](const TrackPickerModel& model) { show(model); }) {
    get_style_context()->add_class("track-picker");
    setAccessibleId(*this, "tracks.sheet");

    titleIcon_.set_from_icon_name(std::string(AppIcons::subtitles), Gtk::ICON_SIZE_BUTTON);
    titleIcon_.get_style_context()->add_class("accent-icon");
    heading_.set_xalign(0);
    heading_.set_ellipsize(Pango::ELLIPSIZE_END);
    heading_.get_style_context()->add_class("sheet-title");
    closeIcon_.set_from_icon_name(std::string(AppIcons::close), Gtk::ICON_SIZE_BUTTON);
    closeButton_.set_image(closeIcon_);
    closeButton_.set_relief(Gtk::RELIEF_NONE);
    closeButton_.get_style_context()->add_class("icon-button");
    setAccessibleId(closeButton_, "tracks.close");
    // Called without a check, so the sheet must be given a callable close: an empty std::function
    // would throw here.
    closeButton_.signal_clicked().connect([this] { close_(); });
    titleRow_.pack_start(titleIcon_, Gtk::PACK_SHRINK);
    titleRow_.pack_start(heading_, Gtk::PACK_EXPAND_WIDGET);
    titleRow_.pack_end(closeButton_, Gtk::PACK_SHRINK);

    itemTitle_.set_xalign(0);
    itemTitle_.set_ellipsize(Pango::ELLIPSIZE_END);
    itemTitle_.get_style_context()->add_class("caption");
    setAccessibleId(itemTitle_, "tracks.itemTitle");

    setUpHeading(audioHeading_);
    noAudio_.set_xalign(0);
    noAudio_.get_style_context()->add_class("caption");
    setUpChipBox(audioChips_);
    setAccessibleId(audioChips_, "tracks.audio");

    setUpHeading(subtitlesHeading_);
    addFileIcon_.set_from_icon_name(std::string(AppIcons::add), Gtk::ICON_SIZE_BUTTON);
    addFileBox_.pack_start(addFileIcon_, Gtk::PACK_SHRINK);
    addFileBox_.pack_start(addFileLabel_, Gtk::PACK_SHRINK);
    addFile_.add(addFileBox_);
    addFile_.get_style_context()->add_class("outlined");
    setAccessibleId(addFile_, "tracks.addFile");
    // The handler returns as soon as the coroutine first suspends; the rest of the pick runs on
    // its own.
    addFile_.signal_clicked().connect([this] { pickExternalSubtitle().detach(); });
    subtitlesRow_.pack_start(subtitlesHeading_, Gtk::PACK_EXPAND_WIDGET);
    subtitlesRow_.pack_end(addFile_, Gtk::PACK_SHRINK);
    setUpChipBox(subtitleChips_);
    setAccessibleId(subtitleChips_, "tracks.subtitles");

    burnInTitle_.set_xalign(0);
    burnInTitle_.set_line_wrap(true);
    burnInSubtitle_.set_xalign(0);
    burnInSubtitle_.set_line_wrap(true);
    burnInSubtitle_.set_max_width_chars(50);
    burnInSubtitle_.get_style_context()->add_class("caption");
    burnInTexts_.pack_start(burnInTitle_, Gtk::PACK_SHRINK);
    burnInTexts_.pack_start(burnInSubtitle_, Gtk::PACK_SHRINK);
    burnIn_.set_valign(Gtk::ALIGN_CENTER);
    setAccessibleId(burnIn_, "tracks.burnIn");
    // The connection is kept so that show() can block it while it sets the switch from the model.
    burnInChanged_ = burnIn_.property_active().signal_changed().connect([this] {
        registry_.read(playlistProvider)
            ->setBurnInSubtitles(itemId_, burnIn_.get_active())
            .detach();
    });
    burnInRow_.pack_start(burnInTexts_, Gtk::PACK_EXPAND_WIDGET);
    burnInRow_.pack_end(burnIn_, Gtk::PACK_SHRINK);

    content_.pack_start(titleRow_, Gtk::PACK_SHRINK);
    content_.pack_start(itemTitle_, Gtk::PACK_SHRINK);
    content_.pack_start(divider_, Gtk::PACK_SHRINK);
    content_.pack_start(audioHeading_, Gtk::PACK_SHRINK);
    content_.pack_start(noAudio_, Gtk::PACK_SHRINK);
    content_.pack_start(audioChips_, Gtk::PACK_SHRINK);
    content_.pack_start(subtitlesRow_, Gtk::PACK_SHRINK);
    content_.pack_start(subtitleChips_, Gtk::PACK_SHRINK);
    content_.pack_start(burnInRow_, Gtk::PACK_SHRINK);
    // This has to come before set_no_show_all below, because show_all does nothing on a widget
    // that has that flag, and the children would stay hidden.
    content_.show_all();
    // Shown or hidden by the model, whatever shows the window.
    content_.set_no_show_all(true);
    noAudio_.set_no_show_all(true);
    audioChips_.set_no_show_all(true);

    // No sideways scrolling, so long texts wrap to the width there is; only the height can
    // overflow into a scroll bar.
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller_.set_propagate_natural_height(true);
    // Wrapped texts are measured at the sheet's width, not at their narrowest.
    scroller_.set_propagate_natural_width(true);
    scroller_.add(content_);
    scroller_.show();
    pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);

    // Started last: the watch's callback writes to the widgets and blocks burnInChanged_, so all
    // of them must be set up by then.
    watch_.on(playlistProvider)
        .on(subtitleBurnInSupportedProvider)
        .on(localizationsProvider)
        .start();
}

void TrackPickerSheet::show(const TrackPickerModel& model) {
    // Held until the function returns, to cover set_active on the burn-in switch near the end.
    // Without it that call would send the value just read from the playlist back to it.
    SignalBlock block{&burnInChanged_};
    content_.set_visible(model.present);
    // With the item gone its chips are taken out, so none is left to choose a track for it. The
    // other texts keep their last values, unseen inside the hidden content.
    if (!model.present) {
        showChips(audioChips_, audio_, {}, true);
        showChips(subtitleChips_, subtitles_, {}, false);
        return;
    }
    heading_.set_text(model.heading);
    setIconButtonText(closeButton_, model.closeText);
    itemTitle_.set_text(model.itemTitle);
    audioHeading_.set_text(model.audioHeading);
    // The model fills noAudioText only when there are no audio chips, so exactly one of the note
    // and the chip box is visible.
    noAudio_.set_visible(model.noAudioText.has_value());
    noAudio_.set_text(model.noAudioText.value_or(""));
    audioChips_.set_visible(!model.audio.empty());
    showChips(audioChips_, audio_, model.audio, true);
    subtitlesHeading_.set_text(model.subtitlesHeading);
    addFileLabel_.set_text(model.addFileLabel);
    showChips(subtitleChips_, subtitles_, model.subtitles, false);
    burnInTitle_.set_text(model.burnInTitle);
    burnInSubtitle_.set_text(model.burnInSubtitle);
    setAccessibleName(burnIn_, model.burnInTitle);
    burnIn_.set_active(model.burnInOn);
    burnIn_.set_sensitive(model.burnInEnabled);
}

void TrackPickerSheet::showChips(Gtk::FlowBox& box, std::vector<Chip>& chips,
                                 const std::vector<TrackChip>& wanted, bool audio) {
    // Chips are kept while the tracks stay the same, so the keyboard focus stays too.
    bool sameTracks = chips.size() == wanted.size();
    // Ids and labels are compared in order, and the selected flag is left out on purpose. Going
    // from "None" to a track changes only flags, so the buttons stay; a track added, renamed or
    // moved rebuilds the whole row.
    for (std::size_t i = 0; sameTracks && i < wanted.size(); ++i) {
        sameTracks =
            chips[i].track.trackId == wanted[i].trackId && chips[i].track.label == wanted[i].label;
    }
    if (!sameTracks) {
        for (auto& chip : chips) {
            chip.clicked.disconnect();
            // A flow box wraps each added widget in a child of its own, so the button's parent is
            // what has to be removed. The button is managed and goes with that wrapper, which is
            // why its pointer must not be used after this loop.
            box.remove(*chip.button->get_parent());
        }
        chips.clear();
        for (const auto& track : wanted) {
            auto* button = Gtk::make_managed<Gtk::ToggleButton>(track.label);
            button->get_style_context()->add_class("chip");
            setAccessibleId(*button, std::string(audio ? "tracks.audio." : "tracks.subtitle.") +
                                         track.trackId.value_or("none"));
            // The id is copied into the handler, since the wanted list belongs to a model that
            // need not live as long as the button.
            auto clicked = button->signal_clicked().connect(
                [this, audio, id = track.trackId] { onChipChosen(audio, id); });
            box.add(*button);
            // The content is closed to show_all, so a new chip has to be shown here.
            button->show();
            button->get_parent()->show();
            chips.push_back({button, track, clicked});
        }
    }
    // Kept or rebuilt, chips and wanted now have the same length and order, so one index serves
    // both. Setting a toggle button active emits its clicked signal when the state changes, so
    // each handler is blocked for its own call.
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        SignalBlock block{&chips[i].clicked};
        chips[i].button->set_active(wanted[i].selected);
    }
}

// Puts the chips back to the selection of the model shown last, undoing the toggle that a click
// makes by itself. Before any model has been shown there is nothing to restore.
void TrackPickerSheet::restoreChipStates() {
    const auto& model = watch_.shown();
    if (!model) {
        return;
    }
    auto restore = [](std::vector<Chip>& chips, const std::vector<TrackChip>& shown) {
        // Bounded by both lists, so a difference in length can never index past either one.
        for (std::size_t i = 0; i < chips.size() && i < shown.size(); ++i) {
            SignalBlock block{&chips[i].clicked};
            chips[i].button->set_active(shown[i].selected);
        }
    };
    restore(audio_, model->audio);
    restore(subtitles_, model->subtitles);
}

void TrackPickerSheet::onChipChosen(bool audio, const std::optional<std::string>& trackId) {
    // GTK has already toggled the clicked chip by now. With "None" selected, a click on another
    // track would leave two chips pressed, and a click on the selected chip would leave none.
    // After this the old selection shows until the playlist's change arrives through show().
    restoreChipStates();
    auto playlist = registry_.read(playlistProvider);
    if (audio) {
        // Audio chips are all made with a track id, so the fallback only satisfies the type. For
        // subtitles an absent id has a meaning, the "None" chip, and is passed on as it is.
        playlist->selectAudioTrack(itemId_, trackId.value_or("")).detach();
    } else {
        playlist->selectSubtitleTrack(itemId_, trackId).detach();
    }
}

Task<void> TrackPickerSheet::pickExternalSubtitle() {
    // The playlist and the item id are taken into locals before the wait, because the sheet may be
    // closed while the dialog is open. Nothing after the co_await uses a member; keep it so.
    auto playlist = registry_.read(playlistProvider);
    const std::string itemId = itemId_;
    // Null when the sheet is not inside a window, as get_toplevel then returns some other widget.
    auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
    const auto& texts = textsOf(registry_);
    // Named first: g++ 12 frees braced temporaries of a co_await's operands wrongly.
    FilePickRequest request{.title = texts.addSubtitleFile(),
                            .filterName = texts.subtitles(),
                            .patterns = subtitleFilePatterns(),
                            .multiple = false};
    auto paths = co_await pickLocalFiles(window, std::move(request));
    // No path means there is nothing to attach. The request allows a single file, so the first
    // path is the chosen one.
    if (!paths.empty()) {
        co_await playlist->attachExternalSubtitle(itemId, paths.front());
    }
}

}  // namespace pelora
