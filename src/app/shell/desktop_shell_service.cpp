/*
 * Joins the main window and the tray icon to the callbacks that act on the cast. attach()
 * subscribes to both, and each event starts a coroutine that runs on its own. A close request
 * hides or minimises the window while something is cast and otherwise goes to quit(), which the
 * menu's quit entry reaches too. quit() runs the cleanup callback before it destroys the window,
 * and dispose() undoes attach().
 */
#include "app/shell/desktop_shell_service.h"

#include "core/utils/app_logger.h"

namespace pelora {
namespace {

constexpr AppLogger kLogger("DesktopShellService");

// A window or tray call that fails is ignored: the program goes on without its effect.
template <typename F>
void ignoringFailure(const char* what, F&& call) {
    try {
        call();
    } catch (...) {
        kLogger.warning(std::string("Échec ignoré : ") + what);
    }
}

}  // namespace

DesktopShellService::DesktopShellService(WindowManager& window, TrayService& tray,
                                         DesktopShellCallbacks callbacks, std::string trayIconPath)
    : window_(window),
      tray_(tray),
      callbacks_(std::move(callbacks)),
      trayIconPath_(std::move(trayIconPath)) {}

DesktopShellService::~DesktopShellService() {
    dispose();
}

void DesktopShellService::ensureWindowInitialized(WindowManager& window,
                                                  const WindowOptions& options) {
    window.applyOptions(options);
    window.setPreventClose(true);
    window.show();
    window.focus();
}

const std::vector<TrayMenuItem>& DesktopShellService::trayMenu() {
    using Type = TrayMenuItem::Type;
    // The keys are the ones onTrayMenuItemClick() compares, so a key changed here must change
    // there as well; a key it does not know does nothing. Separators carry an empty key.
    static const std::vector<TrayMenuItem> menu = {
        {"show_hide", Type::normal, "Afficher / Masquer Pelora"},
        {"", Type::separator, ""},
        {"play_pause", Type::normal, "Lecture / Pause"},
        {"stop", Type::normal, "Arrêter la diffusion"},
        {"", Type::separator, ""},
        {"compact", Type::normal, "Basculer en mode compact"},
        {"", Type::separator, ""},
        {"quit", Type::normal, "Quitter Pelora"},
    };
    return menu;
}

Task<void> DesktopShellService::attach() {
    if (attached_) {
        co_return;
    }
    // Set before the subscriptions, so a second call returns at once; dispose() reads it too and
    // leaves the tray alone when attach() has not run.
    attached_ = true;
    // The listeners hold a weak pointer because a strong one would let the service's own
    // subscriptions keep it alive. shared_from_this() needs the service to be owned by a
    // shared_ptr.
    std::weak_ptr<DesktopShellService> weak = shared_from_this();
    windowListener_ = window_.onCloseRequested([weak] {
        if (auto self = weak.lock()) {
            self->onWindowClose().detach();
        }
    });
    trayListener_ = tray_.onMenuItemClick([weak](const std::string& key) {
        if (auto self = weak.lock()) {
            self->onTrayMenuItemClick(key).detach();
        }
    });
    if (callbacks_.autoIntegrate) {
        callbacks_.autoIntegrate().detach();
    }
    // The tray comes last and under one guard: if setIcon() throws, the menu is skipped too, but
    // the window listener is already in place.
    ignoringFailure("icône de la zone de notification", [&] {
        tray_.setIcon(trayIconPath_);
        tray_.setContextMenu(trayMenu());
    });
}

Task<void> DesktopShellService::onWindowClose() {
    auto self = shared_from_this();
    if (callbacks_.isCasting && callbacks_.isCasting()) {
        if (tray_.hasHost()) {
            window_.hide();
        } else {
            window_.minimize();
        }
        co_return;
    }
    co_await quit();
}

Task<void> DesktopShellService::quit() {
    auto self = shared_from_this();
    // A second request while the first one shuts down changes nothing.
    if (closing_) {
        co_return;
    }
    closing_ = true;
    co_await callbacks_.cleanup();
    // Interception stays on until the cleanup is over, so a close request made meanwhile comes
    // back to onWindowClose() instead of closing the window halfway through.
    window_.setPreventClose(false);
    window_.destroy();
}

Task<void> DesktopShellService::onTrayMenuItemClick(std::string key) {
    // Keeps the service alive across the awaits, once the listener's own pointer is gone. The key
    // is taken by value for the same reason.
    auto self = shared_from_this();
    if (key == "show_hide") {
        if (window_.isVisible()) {
            window_.hide();
        } else {
            window_.show();
            window_.focus();
        }
    } else if (key == "play_pause") {
        co_await callbacks_.playPause();
    } else if (key == "stop") {
        co_await callbacks_.stop();
    } else if (key == "compact") {
        co_await callbacks_.toggleCompactMode();
    } else if (key == "quit") {
        co_await quit();
    }
}

Task<void> DesktopShellService::setCompactMode(bool compact) {
    ignoringFailure("taille de la fenêtre", [&] {
        if (compact) {
            window_.setSize(kCompactWidth, kCompactHeight);
        } else {
            window_.setSize(kNormalWidth, kNormalHeight);
        }
    });
    // A guard of its own, so a failed resize does not stop the change of stacking.
    ignoringFailure("fenêtre au premier plan", [&] { window_.setAlwaysOnTop(compact); });
    co_return;
}

Task<void> DesktopShellService::bringToFront() {
    ignoringFailure("affichage de la fenêtre", [&] {
        window_.show();
        window_.focus();
    });
    co_return;
}

void DesktopShellService::dispose() {
    if (!attached_) {
        return;
    }
    attached_ = false;
    windowListener_.cancel();
    trayListener_.cancel();
    ignoringFailure("fermeture de la zone de notification", [&] { tray_.destroy(); });
}

}  // namespace pelora
