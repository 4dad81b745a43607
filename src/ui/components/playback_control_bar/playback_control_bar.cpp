/*
 * Builds the bar from its view, moves its groups between a compact and a wide layout, and connects
 * the widgets to the session. State comes in through two watches, ending in showLook and
 * showPosition; user input goes out to the session or the shared actions and returns as a new
 * model. Slider handlers are blocked while a model is written, so displaying a value never sends a
 * seek or a volume command. The constructor places and arranges the widgets before it starts the
 * watches, because showing a model writes to them.
 */
#include "ui/components/playback_control_bar/playback_control_bar.h"

#include <cmath>

#include "features/cast_protocols/application/playback_session_providers.h"
#include "features/discovery/application/discovery_providers.h"
#include "features/playlist/application/playlist_providers.h"
#include "ui/support/accessible.h"
#include "ui/support/signal_block.h"
#include "ui/support/ui_providers.h"
#include "ui/support/ui_resource.h"
#include "ui/theme/app_icons.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;

// The volume slider's width in the wide layout.
constexpr int kWideVolumeWidth = 90;
// How often the conversion block's indeterminate bar moves.
constexpr auto kPulseInterval = 100ms;

// Adding a class that is present, or removing one that is absent, changes nothing, so each look
// can be applied in full without knowing the previous one.
void setClass(Gtk::Widget& widget, const char* name, bool on) {
    auto style = widget.get_style_context();
    if (on) {
        style->add_class(name);
    } else {
        style->remove_class(name);
    }
}

// Takes the widget out of the box it is in, before it moves to another one.
void detach(Gtk::Widget& widget) {
    // The slots and rows have no parent on the first arrangement and are left alone then. They are
    // members of the bar, so taking them out of a box doesn't destroy them.
    if (auto* parent = widget.get_parent()) {
        parent->remove(widget);
    }
}

// Gives a root of the view its slot (and so takes it from the builder).
void fill(Gtk::Box& slot, Gtk::Widget& group) {
    slot.pack_start(group, Gtk::PACK_EXPAND_WIDGET);
    slot.show();
}

// Asks for the GtkEditable interface rather than one class, so entries, search fields and spin
// buttons all count. No focused widget counts as no text field.
bool isTextField(Gtk::Widget* widget) {
    return widget != nullptr &&
           (GTK_IS_EDITABLE(widget->gobj()) || GTK_IS_TEXT_VIEW(widget->gobj()));
}

}  // namespace

PlaybackControlBar::PlaybackControlBar(Registry& registry, std::shared_ptr<PlaybackActions> actions)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      registry_(registry),
      actions_(actions ? std::move(actions) : std::make_shared<PlaybackActions>(registry)),
      lookWatch_(
          registry,
          [this](Registry& r) {
              // compact_ is an input that no provider announces: code that changes it must call
              // lookWatch_.refresh() itself.
              return controlBarLook(
                  r.read(playbackSessionProvider)->state(), r.read(playlistProvider)->state(),
                  r.read(discoveryProvider)->state().selectedReceiver(), textsOf(r), compact_);
          },
          [this](const ControlBarLook& look) { showLook(look); }),
      positionWatch_(
          registry,
          [this](Registry& r) {
              // dragPositionMs_ is likewise invisible to the providers, so the drag handlers
              // refresh this watch by hand.
              return controlBarPosition(r.read(playbackSessionProvider)->state(), dragPositionMs_);
          },
          [this](const ControlBarPosition& position) { showPosition(position); }) {
    auto view = loadView("components/playback_control_bar/playback_control_bar.ui");
    // These pointers own nothing. The containers that the view's roots are packed into further
    // down keep the widgets alive.
    panel_ = &viewWidget<Gtk::Box>(view, "panel");
    errorBanner_ = &viewWidget<Gtk::Box>(view, "error_banner");
    errorText_ = &viewWidget<Gtk::Label>(view, "error_text");
    conversionBlock_ = &viewWidget<Gtk::Box>(view, "conversion_block");
    conversionBanner_ = &viewWidget<Gtk::Box>(view, "conversion_banner");
    conversionIcon_ = &viewWidget<Gtk::Image>(view, "conversion_icon");
    conversionText_ = &viewWidget<Gtk::Label>(view, "conversion_text");
    conversionProgress_ = &viewWidget<Gtk::ProgressBar>(view, "conversion_progress");
    title_ = &viewWidget<Gtk::Label>(view, "title");
    statusSpinner_ = &viewWidget<Gtk::Spinner>(view, "status_spinner");
    statusLine_ = &viewWidget<Gtk::Label>(view, "status_line");
    badge_ = &viewWidget<Gtk::Label>(view, "compatibility_badge");
    previousButton_ = &viewWidget<Gtk::Button>(view, "previous_button");
    playPauseButton_ = &viewWidget<Gtk::Button>(view, "play_pause_button");
    playPauseIcon_ = &viewWidget<Gtk::Image>(view, "play_pause_icon");
    stopButton_ = &viewWidget<Gtk::Button>(view, "stop_button");
    nextButton_ = &viewWidget<Gtk::Button>(view, "next_button");
    elapsed_ = &viewWidget<Gtk::Label>(view, "elapsed");
    positionSlider_ = &viewWidget<Gtk::Scale>(view, "position_slider");
    total_ = &viewWidget<Gtk::Label>(view, "total");
    muteButton_ = &viewWidget<Gtk::Button>(view, "mute_button");
    muteIcon_ = &viewWidget<Gtk::Image>(view, "mute_icon");
    volumeSlider_ = &viewWidget<Gtk::Scale>(view, "volume_slider");

    // Every root of the view gets its parent before the builder goes.
    pack_start(*panel_, Gtk::PACK_SHRINK);
    panel_->pack_start(mainArea_, Gtk::PACK_SHRINK);
    mainArea_.show();
    fill(titleSlot_, viewWidget<Gtk::Box>(view, "title_group"));
    fill(buttonsSlot_, viewWidget<Gtk::Box>(view, "buttons_group"));
    fill(progressSlot_, viewWidget<Gtk::Box>(view, "progress_group"));
    fill(volumeSlot_, viewWidget<Gtk::Box>(view, "volume_group"));
    // Gives the slots a place before the first allocation. Wide matches the initial compact_, and
    // arrangedCompact_ is still empty, so the call isn't skipped as a repeat.
    arrange(false);

    // Makes the "playback." action names resolve for the bar and everything inside it.
    insert_action_group(PlaybackActions::kGroup, actions_->group());

    setAccessibleId(*this, "controlBar");
    setAccessibleId(*errorText_, "controlBar.error");
    setAccessibleId(*conversionText_, "controlBar.banner");
    setAccessibleId(*title_, "controlBar.title");
    setAccessibleId(*statusLine_, "controlBar.status");
    setAccessibleId(*badge_, "controlBar.badge");
    setAccessibleId(*previousButton_, "controlBar.previous");
    setAccessibleId(*playPauseButton_, "controlBar.playPause");
    setAccessibleId(*stopButton_, "controlBar.stop");
    setAccessibleId(*nextButton_, "controlBar.next");
    setAccessibleId(*elapsed_, "controlBar.elapsed");
    setAccessibleId(*positionSlider_, "controlBar.position");
    setAccessibleId(*total_, "controlBar.total");
    setAccessibleId(*muteButton_, "controlBar.mute");
    setAccessibleId(*volumeSlider_, "controlBar.volume");

    // Pressing the slider starts a drag (GTK moves the knob to the pointer first); the
    // session is asked to seek only on release. A change without a press (keys, wheel)
    // seeks at once.
    positionSlider_->signal_button_press_event().connect(
        [this](GdkEventButton*) {
            onPositionPressed();
            // Returning false lets GTK go on handling the press; with true the slider would not
            // follow the pointer. The same holds for the release.
            return false;
        },
        false);
    positionSlider_->signal_button_release_event().connect(
        [this](GdkEventButton*) {
            onPositionReleased();
            return false;
        },
        false);
    // This connection and the volume one are kept so that SignalBlock can silence them while a
    // model is applied.
    positionChanged_ =
        positionSlider_->signal_value_changed().connect([this] { onPositionChanged(); });
    volumeChanged_ = volumeSlider_->signal_value_changed().connect([this] { onVolumeChanged(); });
    signal_hierarchy_changed().connect([this](Gtk::Widget*) { followToplevel(); });

    // The localizations are watched as well, because the look carries finished texts that change
    // with the language.
    lookWatch_.on(playbackSessionProvider)
        .on(playlistProvider)
        .on(discoveryProvider)
        .on(localizationsProvider)
        .start();
    // The position model uses neither the playlist nor the receiver, so the session is its only
    // source.
    positionWatch_.on(playbackSessionProvider).start();
}

// The key handler belongs to the window and the idle handler to the main loop, and both may
// outlive the bar, so they are cut by hand. The watches are declared last in the class and
// therefore destroyed first, while the widgets their callbacks use still exist.
PlaybackControlBar::~PlaybackControlBar() {
    keyPress_.disconnect();
    relayout_.disconnect();
}

void PlaybackControlBar::on_size_allocate(Gtk::Allocation& allocation) {
    Gtk::Box::on_size_allocate(allocation);
    const bool compact = isCompactControlBarWidth(allocation.get_width());
    // Either the layout already fits or a switch is waiting. The waiting one reads the width when
    // it runs, so crossing the limit again needs no second one.
    if (compact == compact_ || relayout_.connected()) {
        return;
    }
    // Moving widgets between rows during an allocation would re-enter it: on the next turn.
    relayout_ = Glib::signal_idle().connect([this] {
        // The width may have changed since this was queued, so it is read again: 459 gives
        // compact, 460 wide.
        compact_ = isCompactControlBarWidth(get_allocated_width());
        // The new compact_ becomes part of the look, and applyLook then calls arrange.
        lookWatch_.refresh();
        // Runs once. Returning false also ends the connection, which lets a later width change
        // queue the next switch.
        return false;
    });
}

void PlaybackControlBar::arrange(bool compact) {
    // compact_ is the layout the width asks for, arrangedCompact_ the one the boxes really have.
    // Looks also arrive for reasons other than width, and those must not repack anything.
    if (arrangedCompact_ == compact) {
        return;
    }
    arrangedCompact_ = compact;
    for (Gtk::Widget* widget : std::initializer_list<Gtk::Widget*>{
             &titleSlot_, &buttonsSlot_, &progressSlot_, &volumeSlot_, &firstRow_, &secondRow_}) {
        // A GTK widget has at most one parent, and packing one that still has a parent fails. The
        // rows are taken out too, since the compact layout doesn't use them.
        detach(*widget);
    }
    if (compact) {
        // Title over the centred buttons; then the progress group, then the volume group
        // with the slider taking the width.
        buttonsSlot_.set_halign(Gtk::ALIGN_CENTER);
        // Lifts the fixed width that the wide layout may have set.
        volumeSlider_->set_size_request(-1, -1);
        mainArea_.pack_start(titleSlot_, Gtk::PACK_SHRINK);
        mainArea_.pack_start(buttonsSlot_, Gtk::PACK_SHRINK);
        mainArea_.pack_start(progressSlot_, Gtk::PACK_SHRINK);
        mainArea_.pack_start(volumeSlot_, Gtk::PACK_SHRINK);
    } else {
        // Title and buttons in one row; the progress and volume groups in the second.
        buttonsSlot_.set_halign(Gtk::ALIGN_FILL);
        volumeSlider_->set_size_request(kWideVolumeWidth, -1);
        firstRow_.pack_start(titleSlot_, Gtk::PACK_EXPAND_WIDGET);
        firstRow_.pack_start(buttonsSlot_, Gtk::PACK_SHRINK);
        secondRow_.pack_start(progressSlot_, Gtk::PACK_EXPAND_WIDGET);
        secondRow_.pack_start(volumeSlot_, Gtk::PACK_SHRINK);
        mainArea_.pack_start(firstRow_, Gtk::PACK_SHRINK);
        mainArea_.pack_start(secondRow_, Gtk::PACK_SHRINK);
        // Only the first row is shown here; applyLook decides about the second, which depends on
        // whether progress is shown.
        firstRow_.show();
    }
}

void PlaybackControlBar::showLook(const ControlBarLook& look) {
    ++lookShows_;
    applyLook(look);
    // A new range may have moved the knob: put it back where the position says.
    positionWatch_.refresh();
    // Written again without relying on refresh to call showPosition: the position can be the same
    // while the range moved the knob. Shrinking the range from 60,000 to 30,000, for example,
    // pushes a knob at 45,000 down to 30,000.
    if (auto position = positionWatch_.shown()) {
        // The block in applyLook ended when that method returned, so this write needs its own.
        SignalBlock block{&positionChanged_};
        positionSlider_->set_value(position->sliderValue);
    }
}

void PlaybackControlBar::applyLook(const ControlBarLook& look) {
    // Setting a range or value can emit value-changed. Unblocked, showing a look would seek or set
    // the volume.
    SignalBlock block{&positionChanged_, &volumeChanged_};
    set_visible(look.shown);
    if (!look.shown) {
        // The timer isn't tied to visibility and would keep pulsing a hidden bar.
        pulse_.cancel();
        return;
    }
    arrange(look.compact);
    setClass(*panel_, "playing", look.playing);

    errorBanner_->set_visible(look.errorMessage.has_value());
    errorText_->set_text(look.errorMessage.value_or(""));

    conversionBlock_->set_visible(look.conversionShown);
    conversionBanner_->set_visible(look.banner != ConversionBanner::none);
    // Without a banner this picks the tune icon, which goes unseen because its container is
    // hidden.
    conversionIcon_->set_from_icon_name(
        std::string(look.banner == ConversionBanner::compatibilityFallback ? AppIcons::magicWand
                                                                           : AppIcons::tune),
        Gtk::ICON_SIZE_BUTTON);
    conversionText_->set_text(look.bannerText);
    // A running timer is left alone, since restarting it with every look would delay its next
    // pulse again and again.
    if (look.conversionShown && !pulse_.isActive()) {
        pulse_ = Timer::periodic(kPulseInterval, [this] { conversionProgress_->pulse(); });
    } else if (!look.conversionShown) {
        pulse_.cancel();
    }

    title_->set_text(look.title);
    statusSpinner_->set_visible(look.spinning);
    if (look.spinning) {
        statusSpinner_->start();
    } else {
        statusSpinner_->stop();
    }
    statusLine_->set_text(look.statusLine);
    setClass(*statusLine_, "success", look.statusSucceeds);
    // The two classes exclude each other, so one is removed whenever the other is added.
    setClass(*statusLine_, "secondary", !look.statusSucceeds);
    badge_->set_visible(look.badge.has_value());
    badge_->set_text(look.badge.value_or(""));

    previousButton_->set_visible(look.previousShown);
    nextButton_->set_visible(look.nextShown);
    playPauseIcon_->set_from_icon_name(
        std::string(look.playPauseShowsPause ? AppIcons::pause : AppIcons::play),
        Gtk::ICON_SIZE_BUTTON);
    setIconButtonText(*previousButton_, look.previousText);
    setIconButtonText(*playPauseButton_, look.playPauseText);
    setIconButtonText(*stopButton_, look.stopText);
    setIconButtonText(*nextButton_, look.nextText);

    progressSlot_.set_visible(look.progressShown);
    volumeSlot_.set_visible(look.progressShown);
    // In the wide layout an empty but visible row would still cost the main area's 8 pixels of
    // spacing. In the compact one the row is detached, and the visibility of the slots decides.
    secondRow_.set_visible(look.progressShown);
    if (look.progressShown) {
        // The range is set before showLook writes the knob; a position beyond the old maximum
        // would otherwise be cut to it.
        positionSlider_->set_range(0, look.sliderMax);
        positionSlider_->set_sensitive(look.positionEnabled);
        total_->set_text(look.totalText);
        setAccessibleName(*positionSlider_, look.positionText);
        muteIcon_->set_from_icon_name(look.muteIcon, Gtk::ICON_SIZE_BUTTON);
        setClass(*muteButton_, "error", look.muteIconIsError);
        setIconButtonText(*muteButton_, look.muteText);
        volumeSlider_->set_value(look.volume);
        volumeSlider_->set_sensitive(look.volumeEnabled);
        setAccessibleName(*volumeSlider_, look.volumeText);
    }
}

void PlaybackControlBar::showPosition(const ControlBarPosition& position) {
    ++positionShows_;
    // Without this, a tick from the session would be answered with a seek to the very position it
    // reported.
    SignalBlock block{&positionChanged_};
    positionSlider_->set_value(position.sliderValue);
    elapsed_->set_text(position.elapsedText);
}

void PlaybackControlBar::onPositionPressed() {
    // dragPositionMs_ stays empty until the slider reports a change, so until then the model still
    // follows the session.
    dragging_ = true;
}

void PlaybackControlBar::onPositionChanged() {
    // While held, the slider only moves the displayed position and elapsed time; the session hears
    // nothing until the release.
    if (dragging_) {
        dragPositionMs_ = positionSlider_->get_value();
        positionWatch_.refresh();
        return;
    }
    const auto target = std::chrono::milliseconds(std::llround(positionSlider_->get_value()));
    registry_.read(playbackSessionProvider)->seek(target).detach();
}

void PlaybackControlBar::onPositionReleased() {
    // A release without a recorded press has no drag to finish and must not seek.
    if (!dragging_) {
        return;
    }
    dragging_ = false;
    // Copied before the reset below. A press that changed nothing left no drag value, so the
    // slider's own is used.
    const double released = dragPositionMs_.value_or(positionSlider_->get_value());
    dragPositionMs_.reset();
    // The session takes the target as its position at once, so the knob stays there.
    registry_.read(playbackSessionProvider)
        ->seek(std::chrono::milliseconds(std::llround(released)))
        .detach();
    // Comes after the drag value is cleared, so the model is built from the session's position
    // again.
    positionWatch_.refresh();
}

void PlaybackControlBar::onVolumeChanged() {
    // Unlike the position, the volume is sent on each change, also in the middle of a drag.
    registry_.read(playbackSessionProvider)->setVolume(volumeSlider_->get_value()).detach();
}

void PlaybackControlBar::followToplevel() {
    // Drops the handler on the previous window first; otherwise a bar moved to another window
    // would answer keys from both.
    keyPress_.disconnect();
    auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
    // get_toplevel returns the topmost ancestor even if that is no window, as when the bar has
    // been taken out of its window.
    if (window == nullptr) {
        return;
    }
    // Before the focused widget sees the key: Space is play/pause everywhere but in text.
    keyPress_ = window->signal_key_press_event().connect(
        [this](GdkEventKey* event) { return onWindowKeyPress(event); }, false);
}

bool PlaybackControlBar::onWindowKeyPress(GdkEventKey* event) {
    // The mask ignores lock keys, so Space works with Caps Lock or Num Lock on, while Ctrl+Space
    // or Shift+Space is passed on.
    const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    if (event->keyval != GDK_KEY_space || modifiers != 0 || !is_visible()) {
        return false;
    }
    auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
    // A modal layer (a bottom sheet, a menu) keeps its keys.
    if (window == nullptr || isTextField(window->get_focus()) ||
        gtk_grab_get_current() != nullptr) {
        return false;
    }
    // True consumes the key, so a focused button isn't pressed by the same Space. If play/pause is
    // disabled the result is false, and the key goes on to the focused widget.
    return actions_->activate(PlaybackActions::kPlayPause);
}

}  // namespace pelora
