/*
 * Builds the registry in the constructor and the widgets only in openPanel, so a test can fill the
 * playlist or select a receiver before the panel exists. The helpers then feed in files, drops and
 * dialog answers and run the main loop until each has taken effect, so the next line of a test
 * sees the result. The registry, the widgets and the main loop are shared by all of this, and the
 * destructor takes them down in a fixed order: widgets, pending work, pipelines, registry.
 */
#pragma once

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/main_loop.h"
#include "features/cast_protocols/application/playback_session_providers.h"
#include "features/discovery/application/discovery_providers.h"
#include "features/discovery/data/discovery_source_providers.h"
#include "features/playlist/application/playlist_providers.h"
#include "features/preferences/application/preferences_providers.h"
#include "features/streaming_engine/application/hls_pipeline_providers.h"
#include "support/fake_cast_controller.h"
#include "support/fake_media_backend.h"
#include "support/fake_receiver_browser.h"
#include "support/fake_receiver_prober.h"
#include "support/fake_receiver_scanner.h"
#include "support/loopback_engine.h"
#include "support/scratch_dir.h"
#include "support/ui/ui_testing.h"
#include "ui/components/playlist/playlist_panel.h"
#include "ui/screens/home/home_screen.h"
#include "ui/support/ui_providers.h"
#include "ui/theme/screen_theme.h"

namespace pelora::testing {

// Discovery as the test sets it: no network is looked at.
class SettableDiscovery : public DiscoveryNotifier {
  public:
    // Replaces the whole state: fields left out of `next` fall back to their defaults.
    void put(DiscoveryState next) { setState(std::move(next)); }

  protected:
    DiscoveryState build() override { return DiscoveryState{.isScanning = false}; }
};

// The home screen with the playlist panel in its slot, on a registry with the real
// playlist (its file in a scratch directory), the fake media backend, fake cast
// controllers and discovery set by the test.
class PlaylistPanelTest : public UiTest {
  protected:
    PlaylistPanelTest() {
        backend->burnInSupported = true;
        PlaybackSessionOptions session;
        // Far longer than a test runs, so the watchdog does not end a cast whose startup a test
        // holds back.
        session.timings.startupWatchdog = std::chrono::hours(1);
        // Each controller is also kept in `controllers`, the latest at the back, so that a test
        // can read its calls and report states through it.
        session.controllerFactory = [this](const TvReceiver& receiver) {
            auto controller = std::make_shared<FakeCastController>(receiver);
            controller->statesAfterLoad = {
                {.status = CastPlaybackStatus::playing, .duration = std::chrono::minutes(1)}};
            controllers.push_back(controller);
            return controller;
        };
        auto overrides = loopbackEngineOverrides(temp_.path(), support_.path());
        overrides.push_back(mediaBackendProvider.overrideWithValue(backend));
        overrides.push_back(
            mdnsDiscoverySourceProvider.overrideWithValue(std::make_shared<FakeReceiverBrowser>()));
        overrides.push_back(
            ssdpDiscoverySourceProvider.overrideWithValue(std::make_shared<FakeReceiverScanner>()));
        overrides.push_back(
            manualReceiverProberProvider.overrideWithValue(std::make_shared<FakeReceiverProber>()));
        // The factory runs when the provider is first read, and `discovery` stays null until then.
        overrides.push_back(discoveryProvider.overrideWith([this](Ref) {
            auto d = std::make_shared<SettableDiscovery>();
            discovery = d;
            return d;
        }));
        // The options are copied here, so `session` has to be complete by this line; later changes
        // to it would not be seen.
        overrides.push_back(playbackSessionOptionsProvider.overrideWithValue(
            std::make_shared<PlaybackSessionOptions>(session)));
        // The path is copied into the lambdas, which run later. The language and the accent
        // palette share one scratch directory.
        overrides.push_back(appLocaleProvider.overrideWith([path = prefs_.path()](Ref) {
            return std::make_shared<AppLocaleNotifier>([path] { return path; });
        }));
        overrides.push_back(accentPaletteProvider.overrideWith([path = prefs_.path()](Ref) {
            return std::make_shared<AccentPaletteNotifier>(
                [path]() -> std::optional<std::string> { return path; });
        }));
        registry = std::make_unique<Registry>(std::move(overrides));
        // The palette is loaded before the theme follows it, so the theme does not start on one
        // that is about to change.
        runUntilComplete(registry->read(accentPaletteProvider)->loaded());
        theme_.emplace();
        theme_->follow(*registry->read(accentPaletteProvider));
        playlist = registry->read(playlistProvider);
        // Waits for the restore, so that entries a test adds do not meet one still under way.
        runUntilComplete(playlist->whenRestored());
    }

    ~PlaylistPanelTest() override {
        // The theme follows a notifier of the registry and the widgets were built on it, so they
        // all go first. `panel` is only cleared, since its parent widgets own it.
        theme_.reset();
        panel = nullptr;
        home.reset();
        window.reset();
        // Probes the test held end now, so that nothing stays suspended.
        backend->failAll();
        // Lets the work waiting on those probes resume with its failure while the objects it uses
        // still exist.
        drainPendingEvents();
        if (registry) {
            // Needs the registry and a running main loop, so it comes before either is given up.
            runUntilComplete(registry->read(hlsPipelineManagerProvider)->stopAndPurge());
        }
        // These two are shared with the registry. Letting go of them first means that the
        // registry's end really ends them.
        playlist.reset();
        discovery.reset();
        registry.reset();
        drainPendingEvents();
    }

    // The window with the home screen and the panel, 520 × 600.
    PlaylistPanel& openPanel() {
        window = std::make_unique<Gtk::Window>();
        window->set_default_size(520, 600);
        home = std::make_unique<HomeScreen>(*registry, nullptr, SnackBarTimings{});
        // Managed, so the slot it is packed into owns it. `panel` just points at it and is valid
        // as long as `home` is.
        panel = Gtk::make_managed<PlaylistPanel>(*registry, home->snackBar(), home->bottomSheet());
        home->playlistSlot().pack_start(*panel, Gtk::PACK_EXPAND_WIDGET);
        window->add(*home);
        window->show_all();
        return *panel;
    }

    // A file of `bytes` bytes in the media directory.
    std::string mediaFile(const std::string& name, std::size_t bytes = 2048) {
        const std::string path = media_.path() + "/" + name;
        // The content is filler, not video; what a probe finds comes from the fake backend. The
        // temporary stream closes at the end of the statement, so the file is complete when its
        // path is returned.
        std::ofstream(path) << std::string(bytes, 'x');
        return path;
    }

    int add(std::vector<std::string> paths) {
        return runUntilComplete(playlist->addFilesFromPaths(std::move(paths)));
    }

    std::vector<std::string> titlesInOrder() {
        std::vector<std::string> titles;
        for (const auto& item : playlist->state().items) {
            titles.push_back(item.title);
        }
        return titles;
    }

    void selectReceiver() {
        TvReceiver receiver{.id = "dlna:127.0.0.1:49152",
                            .name = "Salon",
                            .host = "127.0.0.1",
                            .port = 49152,
                            .protocol = CastProtocolType::dlna,
                            .avTransportControlUrl = "http://127.0.0.1:49152/av"};
        // Reading the provider runs its factory, which sets `discovery`. Without this the next
        // line would go through a null pointer if nothing had read it yet.
        registry->read(discoveryProvider);
        discovery->put(DiscoveryState{
            .receivers = {receiver}, .selectedReceiverId = receiver.id, .isScanning = false});
    }

    // Drops whatever the selection for `target` holds onto the panel at (x, y), as the
    // desktop does, but without a drag context.
    void dropSelection(const std::string& target, const std::string& data, int x, int y) {
        auto clipboard = Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD);
        // GTK fills selection data itself, so the bytes take a trip through the clipboard, whose
        // previous content is lost. The callback captures copies because the clipboard can still
        // call it after this function has returned.
        clipboard->set(
            {Gtk::TargetEntry(target)},
            [target, data](Gtk::SelectionData& selection, guint) { selection.set(target, data); },
            [] {});
        const Gtk::SelectionData selection = clipboard->wait_for_contents(target);
        // The arguments go through varargs, so their types must match the signal's exactly, hence
        // 0u for the info and the time. The null stands for the missing drag context.
        g_signal_emit_by_name(panel->gobj(), "drag-data-received", nullptr, x, y,
                              const_cast<GtkSelectionData*>(selection.gobj()), 0u, 0u);
    }

    void dropFiles(const std::vector<std::string>& paths) {
        std::string uris;
        for (const auto& path : paths) {
            // Entries of a text/uri-list end in CR LF. filename_to_uri escapes special characters
            // and needs absolute paths.
            uris += Glib::filename_to_uri(path) + "\r\n";
        }
        dropSelection("text/uri-list", uris, 40, 40);
    }

    // The GTK file dialog standing in for the desktop's, once it is open.
    static GtkFileChooser* openFileDialog() {
        // Stays null if no dialog shows up before the wait runs out, so callers should check the
        // result.
        GtkFileChooser* found = nullptr;
        iterateUntil([&found] {
            GList* toplevels = gtk_window_list_toplevels();
            for (GList* l = toplevels; l != nullptr; l = l->next) {
                if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) &&
                    gtk_widget_get_visible(GTK_WIDGET(l->data))) {
                    found = GTK_FILE_CHOOSER(l->data);
                }
            }
            // The list belongs to the caller but the windows in it do not, so only the list is
            // freed.
            g_list_free(toplevels);
            return found != nullptr;
        });
        return found;
    }

    // Chooses the files in the open dialog (all in one directory) and accepts.
    static void answerFileDialog(GtkFileChooser* dialog, const std::vector<std::string>& paths) {
        // One at a time: a choice made while the folder still loads replaces the last.
        for (std::size_t i = 0; i < paths.size(); ++i) {
            gtk_file_chooser_select_filename(dialog, paths[i].c_str());
            iterateUntil([&] {
                GSList* chosen = gtk_file_chooser_get_filenames(dialog);
                const auto count = g_slist_length(chosen);
                g_slist_free_full(chosen, g_free);
                // Waits until the dialog holds all choices so far: after the third path, three
                // names. Unlike the windows above, these strings are the caller's, so they are
                // freed with the list.
                return count == i + 1;
            });
        }
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    }

    // The directories are declared first and so destroyed last, after every member that may still
    // use their files.
    ScratchDir temp_;
    ScratchDir support_;
    ScratchDir prefs_;
    ScratchDir media_;
    std::optional<ScreenTheme> theme_;
    // Created before the constructor body runs, which hands this same object to the registry.
    // Changing it in a test therefore changes what the playlist's probes see.
    std::shared_ptr<FakeMediaBackend> backend = std::make_shared<FakeMediaBackend>();
    std::vector<std::shared_ptr<FakeCastController>> controllers;
    std::unique_ptr<Registry> registry;
    std::shared_ptr<PlaylistNotifier> playlist;
    std::shared_ptr<SettableDiscovery> discovery;
    std::unique_ptr<Gtk::Window> window;
    std::unique_ptr<HomeScreen> home;
    PlaylistPanel* panel = nullptr;
};

}  // namespace pelora::testing
