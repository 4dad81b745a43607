/*
 * Assembles the application around the service registry. initState() creates the desktop shell and
 * the service for files opened from outside, handing them callbacks into this object; build()
 * creates the window content and subscribes to compact mode and language. Playback requests from
 * the shell go to the session provider, and opened files go to the playlist, after which the
 * window is raised. dispose() ends the listening and also runs from the destructor.
 */
#include "app/pelora_app.h"

#include "app/ui_language_environment.h"
#include "core/network/network_providers.h"
#include "core/utils/app_logger.h"
#include "engine/shutdown_sequence.h"
#include "features/cast_protocols/application/playback_session_providers.h"
#include "features/playlist/application/playlist_providers.h"
#include "features/preferences/application/preferences_providers.h"
#include "ui/components/playback_control_bar/playback_control_bar.h"
#include "ui/components/playlist/playlist_panel.h"
#include "ui/screens/home/home_screen.h"
#include "ui/screens/receiver_selector/receiver_pill_button.h"
#include "ui/screens/settings/settings_button.h"
#include "ui/support/ui_providers.h"
#include "ui/theme/screen_theme.h"

namespace pelora {
namespace {

constexpr AppLogger kLogger("PeloraApp");

}  // namespace

PeloraApp::PeloraApp(Registry& registry, std::vector<std::string> args)
    : registry_(registry), args_(std::move(args)) {}

// dispose() may already have run by then, so what it does has to bear repeating.
PeloraApp::~PeloraApp() {
    dispose();
}

Task<void> PeloraApp::start() {
    co_await registry_.future(localServerStatusProvider);
    kLogger.info("Démarrage terminé");
}

void PeloraApp::initState(PeloraAppShell shell) {
    // These callbacks capture this as a plain pointer, so the shell must be disposed of before the
    // object goes away.
    DesktopShellCallbacks callbacks{
        .playPause = [this] { return registry_.read(playbackSessionProvider)->togglePlayPause(); },
        .stop = [this] { return registry_.read(playbackSessionProvider)->stop(); },
        .toggleCompactMode = [this] { return _toggleCompactMode(); },
        .cleanup = [this] { return _cleanupBeforeExit(); },
        .isCasting = [this] { return isCasting(); },
        .autoIntegrate = std::move(shell.autoIntegrate),
    };
    shell_ = std::make_shared<DesktopShellService>(shell.window, shell.tray, std::move(callbacks),
                                                   std::move(shell.trayIconPath));
    shell_->attach().detach();
    // The handler passed here uses shell_, which is why the shell is created first.
    externalFiles_ = std::make_shared<ExternalFileOpenService>(
        args_,
        [this](std::vector<std::string> paths) {
            return _handleExternalFilesOpened(std::move(paths));
        },
        shell.openFiles);
    externalFiles_->start().detach();
}

HomeScreen& PeloraApp::build(Gtk::Window& window, Gtk::HeaderBar* headerBar) {
    // The listener tests shell_ because build() does not depend on initState() having run.
    compactMode_ = registry_.listen(compactModeProvider, [this](bool, bool compact) {
        if (shell_) {
            shell_->setCompactMode(compact).detach();
        }
    });
    theme_ = std::make_unique<ScreenTheme>(window.get_screen());
    theme_->follow(*registry_.read(accentPaletteProvider));
    // Applied once directly, since the subscription below reports later changes and not the
    // language already in force.
    applyLanguage();
    language_ = registry_.listen(localizationsProvider,
                                 [this](const auto&, const auto&) { applyLanguage(); });
    home_ = std::make_unique<HomeScreen>(registry_, headerBar);
    // The playback commands, for the bar's buttons and anything else in the window.
    playbackActions_ = std::make_shared<PlaybackActions>(registry_);
    // The group is attached to the window, so widgets anywhere inside it can reach the actions by
    // name.
    window.insert_action_group(PlaybackActions::kGroup, playbackActions_->group());
    home_->controlBarSlot().pack_start(
        *Gtk::make_managed<PlaybackControlBar>(registry_, playbackActions_), Gtk::PACK_SHRINK);
    // This button and the playlist panel take the home screen's bottom sheet and snack bar, so
    // home_ has to exist before them.
    auto* receiverButton =
        Gtk::make_managed<ReceiverPillButton>(registry_, home_->bottomSheet(), home_->snackBar());
    home_->receiverSlot().pack_start(*receiverButton, Gtk::PACK_EXPAND_WIDGET);
    receiverButton->show();
    auto* playlistPanel =
        Gtk::make_managed<PlaylistPanel>(registry_, home_->snackBar(), home_->bottomSheet());
    home_->playlistSlot().pack_start(*playlistPanel, Gtk::PACK_EXPAND_WIDGET);
    playlistPanel->show();
    home_->settingsSlot().pack_start(*Gtk::make_managed<SettingsButton>(registry_, *home_));
    home_->settingsSlot().show_all();
    window.add(*home_);
    home_->show();
    return *home_;
}

void PeloraApp::applyLanguage() {
    const auto& texts = textsOf(registry_);
    applyUiLanguageEnvironment(texts.languageCode(), texts.isRightToLeft());
}

// The file service is disposed of first, as its handler calls into the shell. Both pointers stay
// set afterwards, so shell() still returns the object.
void PeloraApp::dispose() {
    if (externalFiles_) {
        externalFiles_->dispose();
    }
    if (shell_) {
        shell_->dispose();
    }
    compactMode_.cancel();
    language_.cancel();
}

bool PeloraApp::isCasting() {
    return isActive(registry_.read(playbackSessionProvider)->state().status);
}

Task<void> PeloraApp::_cleanupBeforeExit() {
    co_await runShutdownSequence(registry_);
    kLogger.info("Nettoyage avant sortie terminé");
}

Task<void> PeloraApp::_handleExternalFilesOpened(std::vector<std::string> paths) {
    // The window is raised after the files have been added, so it comes up with the playlist
    // already updated.
    co_await registry_.read(playlistProvider)->addFilesFromPaths(std::move(paths), true);
    if (shell_) {
        shell_->bringToFront().detach();
    }
}

Task<void> PeloraApp::_toggleCompactMode() {
    auto compact = registry_.read(compactModeProvider);
    const bool next = !compact->state();
    // Setting the state also notifies the listener from build(), which passes the value to the
    // shell without waiting. The call below is awaited, so this task ends after the shell has
    // followed, and it works without build() too.
    compact->set(next);
    if (shell_) {
        co_await shell_->setCompactMode(next);
    }
}

}  // namespace pelora
