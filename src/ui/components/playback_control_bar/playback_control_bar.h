#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>

#include "core/async/timer.h"
#include "core/registry/registry.h"
#include "ui/components/playback_control_bar/control_bar_look.h"
#include "ui/components/playback_control_bar/playback_actions.h"
#include "ui/support/model_watch.h"

namespace pelora {

// The panel at the bottom of the home screen: what is being cast where and how far, the
// session's error and conversion banners, and the playback controls. Everything shown
// comes from the session, the playlist and the receiver selection; every control calls
// the session (the buttons through the playback actions). The only state of its own is
// where the user holds the position slider while dragging it.
//
// Two watches keep it in step: one for everything but the position, one for the
// position slider and the elapsed time, so that a position tick touches nothing else.
// Space toggles play/pause in the bar's window unless a text field has the focus.
class PlaybackControlBar : public Gtk::Box {
  public:
    // actions: shared with the rest of the window (shortcuts, menus); made here when null.
    explicit PlaybackControlBar(Registry& registry,
                                std::shared_ptr<PlaybackActions> actions = nullptr);
    ~PlaybackControlBar() override;

    PlaybackActions& actions() { return *actions_; }
    // The last models shown, for tests.
    const std::optional<ControlBarLook>& shownLook() const { return lookWatch_.shown(); }
    const std::optional<ControlBarPosition>& shownPosition() const {
        return positionWatch_.shown();
    }
    // How many times each watch applied a model.
    int lookShows() const { return lookShows_; }
    int positionShows() const { return positionShows_; }

  protected:
    void on_size_allocate(Gtk::Allocation& allocation) override;

  private:
    void showLook(const ControlBarLook& look);
    void applyLook(const ControlBarLook& look);
    void showPosition(const ControlBarPosition& position);
    void arrange(bool compact);
    void onPositionPressed();
    void onPositionChanged();
    void onPositionReleased();
    void onVolumeChanged();
    void followToplevel();
    bool onWindowKeyPress(GdkEventKey* event);

    Registry& registry_;
    std::shared_ptr<PlaybackActions> actions_;
    bool compact_ = false;
    std::optional<bool> arrangedCompact_;
    std::optional<double> dragPositionMs_;
    bool dragging_ = false;

    Gtk::Box* panel_ = nullptr;
    Gtk::Box* errorBanner_ = nullptr;
    Gtk::Label* errorText_ = nullptr;
    Gtk::Box* conversionBlock_ = nullptr;
    Gtk::Box* conversionBanner_ = nullptr;
    Gtk::Image* conversionIcon_ = nullptr;
    Gtk::Label* conversionText_ = nullptr;
    Gtk::ProgressBar* conversionProgress_ = nullptr;
    Gtk::Label* title_ = nullptr;
    Gtk::Spinner* statusSpinner_ = nullptr;
    Gtk::Label* statusLine_ = nullptr;
    Gtk::Label* badge_ = nullptr;
    Gtk::Button* previousButton_ = nullptr;
    Gtk::Button* playPauseButton_ = nullptr;
    Gtk::Image* playPauseIcon_ = nullptr;
    Gtk::Button* stopButton_ = nullptr;
    Gtk::Button* nextButton_ = nullptr;
    Gtk::Label* elapsed_ = nullptr;
    Gtk::Scale* positionSlider_ = nullptr;
    Gtk::Label* total_ = nullptr;
    Gtk::Button* muteButton_ = nullptr;
    Gtk::Image* muteIcon_ = nullptr;
    Gtk::Scale* volumeSlider_ = nullptr;

    // The groups of the main area live in these, which the layout moves between rows.
    Gtk::Box mainArea_{Gtk::ORIENTATION_VERTICAL, 8};
    Gtk::Box firstRow_{Gtk::ORIENTATION_HORIZONTAL, 12};
    Gtk::Box secondRow_{Gtk::ORIENTATION_HORIZONTAL, 12};
    Gtk::Box titleSlot_;
    Gtk::Box buttonsSlot_;
    Gtk::Box progressSlot_;
    Gtk::Box volumeSlot_;

    sigc::connection positionChanged_;
    sigc::connection volumeChanged_;
    sigc::connection keyPress_;
    sigc::connection relayout_;
    Timer pulse_;
    int lookShows_ = 0;
    int positionShows_ = 0;

    ModelWatch<ControlBarLook> lookWatch_;
    ModelWatch<ControlBarPosition> positionWatch_;
};

}  // namespace pelora
