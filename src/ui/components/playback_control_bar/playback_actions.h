#pragma once

#include <giomm/simpleactiongroup.h>

#include "core/registry/registry.h"
#include "features/cast_protocols/application/playback_control_rules.h"
#include "ui/support/model_watch.h"

namespace pelora {

// The playback commands as actions, for every control that offers them: the control
// bar's buttons, keyboard shortcuts, menus. Each action's enabled state follows the
// session, the playlist and the receiver selection (the shared playback control
// rules), so every control bound to an action follows it without a rule of its own.
// Activating an action starts the session's operation without waiting for it.
//
// Insert group() into a widget under kGroup; the bar's buttons then use
// "playback.play-pause", "playback.stop", ...
class PlaybackActions {
  public:
    static constexpr const char* kGroup = "playback";
    static constexpr const char* kPlayPause = "play-pause";
    static constexpr const char* kStop = "stop";
    static constexpr const char* kPrevious = "previous";
    static constexpr const char* kNext = "next";
    static constexpr const char* kToggleMute = "toggle-mute";

    explicit PlaybackActions(Registry& registry);
    PlaybackActions(const PlaybackActions&) = delete;
    PlaybackActions& operator=(const PlaybackActions&) = delete;

    const Glib::RefPtr<Gio::SimpleActionGroup>& group() const { return group_; }

    // Activates an action when it is enabled; false when it is not.
    bool activate(const char* name);

  private:
    void showRules(const PlaybackControlRules& rules);
    Glib::RefPtr<Gio::SimpleAction> action(const char* name);

    Registry& registry_;
    Glib::RefPtr<Gio::SimpleActionGroup> group_;
    ModelWatch<PlaybackControlRules> watch_;
};

// The rules for the registry's current session, playlist and receiver selection.
PlaybackControlRules currentPlaybackControlRules(Registry& registry);

}  // namespace pelora
