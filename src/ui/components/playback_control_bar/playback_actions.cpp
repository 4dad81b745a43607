/*
 * Ties five named actions to the session's operations and keeps their enabled state in step with
 * the playback control rules. The constructor registers the actions and then starts a watch,
 * through which changes of session, playlist or receiver selection reach showRules. Operations run
 * detached, so their outcome is not reported to whoever activated the action.
 */
#include "ui/components/playback_control_bar/playback_actions.h"

#include <functional>

#include "features/cast_protocols/application/playback_session_providers.h"
#include "features/discovery/application/discovery_providers.h"
#include "features/playlist/application/playlist_providers.h"

namespace pelora {

PlaybackControlRules currentPlaybackControlRules(Registry& registry) {
    return playbackControlRules(
        registry.read(playbackSessionProvider)->state(), registry.read(playlistProvider)->state(),
        registry.read(discoveryProvider)->state().selectedReceiver() != std::nullopt);
}

PlaybackActions::PlaybackActions(Registry& registry)
    : registry_(registry),
      group_(Gio::SimpleActionGroup::create()),
      watch_(registry, currentPlaybackControlRules,
             [this](const PlaybackControlRules& rules) { showRules(rules); }) {
    using Operation = Task<void> (PlaybackSessionNotifier::*)();
    // The session is looked up at each activation instead of being captured once when the action
    // is made.
    const auto add = [this](const char* name, Operation operation) {
        group_->add_action(name, [this, operation] {
            (registry_.read(playbackSessionProvider).get()->*operation)().detach();
        });
    };
    add(kPlayPause, &PlaybackSessionNotifier::togglePlayPause);
    add(kStop, &PlaybackSessionNotifier::stop);
    add(kPrevious, &PlaybackSessionNotifier::playPrevious);
    add(kNext, &PlaybackSessionNotifier::playNext);
    add(kToggleMute, &PlaybackSessionNotifier::toggleMute);
    // Started last: showRules finds the actions by name and dereferences them unchecked, so all
    // five must be in the group by then.
    watch_.on(playbackSessionProvider).on(playlistProvider).on(discoveryProvider).start();
}

bool PlaybackActions::activate(const char* name) {
    // An unknown name yields null and is answered like a disabled action.
    auto target = action(name);
    if (!target || !target->get_enabled()) {
        return false;
    }
    target->activate();
    return true;
}

Glib::RefPtr<Gio::SimpleAction> PlaybackActions::action(const char* name) {
    return Glib::RefPtr<Gio::SimpleAction>::cast_dynamic(group_->lookup_action(name));
}

void PlaybackActions::showRules(const PlaybackControlRules& rules) {
    action(kPlayPause)->set_enabled(rules.playPauseEnabled);
    action(kStop)->set_enabled(rules.stopEnabled);
    // A control the rules hide is disabled too, so a shortcut can't trigger what the bar doesn't
    // offer.
    action(kPrevious)->set_enabled(rules.previousShown && rules.previousEnabled);
    action(kNext)->set_enabled(rules.nextShown && rules.nextEnabled);
    action(kToggleMute)->set_enabled(rules.volumeShown && rules.volumeEnabled);
}

}  // namespace pelora
