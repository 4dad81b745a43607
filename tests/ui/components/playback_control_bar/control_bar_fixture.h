#pragma once

#include <gtkmm.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/async/main_loop.h"
#include "core/registry/registry.h"
#include "features/cast_protocols/application/playback_session_providers.h"
#include "features/cast_protocols/application/session_test_support.h"
#include "features/discovery/application/discovery_providers.h"
#include "features/playlist/application/playlist_providers.h"
#include "features/preferences/application/preferences_providers.h"
#include "features/streaming_engine/application/hls_pipeline_providers.h"
#include "support/fake_cast_controller.h"
#include "support/fake_media_backend.h"
#include "support/loopback_engine.h"
#include "support/scratch_dir.h"
#include "support/ui/ui_testing.h"
#include "ui/components/playback_control_bar/playback_control_bar.h"
#include "ui/theme/screen_theme.h"

namespace pelora::testing {

using namespace std::chrono_literals;

// The control bar on the real registry: the real playlist (in a scratch data
// directory, its files probed by a fake backend), the real session and media server on
// loopback, a receiver list set by the test and a fake controller for each receiver.
class ControlBarTest : public UiTest {
  protected:
    ControlBarTest() {
        backend_->defaultProbe = ProbeResult{.duration = 300s,
                                             .width = 1280,
                                             .height = 720,
                                             .videoCodec = "h264",
                                             .audioTracks = {},
                                             .subtitleTracks = {}};
        PlaybackSessionOptions options;
        options.timings = {.startupWatchdog = 1h, .positionTick = 1h};
        options.controllerFactory = [this](const TvReceiver& receiver) {
            auto controller = std::make_shared<FakeCastController>(receiver);
            controllers_.push_back(controller);
            return controller;
        };
        sessionOptions_ = std::make_shared<PlaybackSessionOptions>(options);
        std::vector<Override> overrides = loopbackEngineOverrides(temp_.path(), data_.path());
        overrides.push_back(mediaBackendProvider.overrideWithValue(backend_));
        overrides.push_back(discoveryProvider.overrideWith([this](Ref) {
            auto d = std::make_shared<InTestDiscovery>(DiscoveryState{});
            discovery_ = d;
            return d;
        }));
        overrides.push_back(
            playbackSessionOptionsProvider.overrideWith([this](Ref) { return sessionOptions_; }));
        overrides.push_back(appLocaleProvider.overrideWith([path = data_.path()](Ref) {
            return std::make_shared<AppLocaleNotifier>([path] { return path; });
        }));
        registry_ = std::make_unique<Registry>(std::move(overrides));
        theme_.apply(kDefaultAccentPalette);
        EXPECT_TRUE(theme_.parsingErrors().empty());
    }

    void TearDown() override {
        window_.reset();
        if (registry_) {
            runUntilComplete(session().stop());
            runUntilComplete(registry_->read(hlsPipelineManagerProvider)->stopAndPurge());
            registry_.reset();
        }
        UiTest::TearDown();
    }

    PlaybackSessionNotifier& session() { return *registry_->read(playbackSessionProvider); }
    PlaylistNotifier& playlist() { return *registry_->read(playlistProvider); }
    InTestDiscovery& discovery() {
        registry_->read(discoveryProvider);
        return *discovery_;
    }

    // Entries named after the files (a title with dots and underscores to clean).
    void addEntries(int count) {
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            const std::string name = "holiday_clip." + std::to_string(++files_) + ".mp4";
            media_.writeFile(name);
            paths.push_back(media_.join(name));
        }
        runUntilComplete(playlist().whenRestored());
        runUntilComplete(playlist().addFilesFromPaths(paths));
        ASSERT_TRUE(runUntil([&] { return playlist().pendingProbes() == 0; }));
    }
    void selectReceiver(bool selected = true) {
        TvReceiver receiver;
        receiver.id = "dlna:127.0.0.1:49152";
        receiver.name = "Salon";
        receiver.host = "127.0.0.1";
        receiver.port = 49152;
        receiver.protocol = CastProtocolType::dlna;
        DiscoveryState state;
        state.receivers = {receiver};
        state.isScanning = false;
        if (selected) {
            state.selectedReceiverId = receiver.id;
        }
        discovery().put(state);
    }

    // Casts the active entry; the receiver reports it playing.
    FakeCastController& castAndPlay(std::chrono::microseconds duration = 300s) {
        runUntilComplete(session().castItem());
        EXPECT_FALSE(controllers_.empty());
        FakeCastController& receiver = *controllers_.back();
        report(receiver, {.status = CastPlaybackStatus::playing,
                          .position = 0us,
                          .duration = duration,
                          .volume = 0.8});
        return receiver;
    }
    // The receiver reports a snapshot; returns once the session took it.
    void report(FakeCastController& receiver, const CastSessionStateChanges& changes) {
        receiver.emit(changes);
        const auto expected = receiver.current;
        EXPECT_TRUE(runUntil([&] {
            const auto& s = session().state();
            return s.status == expected.status && s.position == expected.position &&
                   s.duration == expected.duration && s.volume == expected.volume;
        }));
    }

    // The bar alone in a window of the given width.
    PlaybackControlBar& showBar(int width = 640) {
        window_ = std::make_unique<Gtk::Window>();
        bar_ = Gtk::make_managed<PlaybackControlBar>(*registry_);
        window_->add(*bar_);
        window_->set_default_size(width, -1);
        window_->show();
        showAndWaitForDraw(*window_);
        redraw();
        return *bar_;
    }
    // Lets the window lay out and draw what changed.
    void redraw() {
        // As short as the bar's height for the window's width: wrapped banners asked for
        // more while the window did not have its width yet.
        window_->resize(window_->get_allocated_width(), 1);
        window_->queue_draw();
        showAndWaitForDraw(*window_);
    }

    template <typename W>
    W& part(const char* id) {
        return findAs<W>(*window_, id);
    }
    std::string textOf(const char* id) { return part<Gtk::Label>(id).get_text(); }
    // Shown and enabled, as a user sees it (the window's own visibility aside).
    bool usable(const char* id) {
        auto& widget = part<Gtk::Widget>(id);
        return widget.is_visible() && widget.is_sensitive();
    }
    bool shown(const char* id) {
        Gtk::Widget* widget = findByAccessibleId(*window_, id);
        return widget != nullptr && widget->is_visible() && widget->get_mapped();
    }

    ScreenTheme theme_;
    ScratchDir temp_;
    ScratchDir data_;
    ScratchDir media_;
    std::shared_ptr<FakeMediaBackend> backend_ = std::make_shared<FakeMediaBackend>();
    std::shared_ptr<PlaybackSessionOptions> sessionOptions_;
    std::vector<std::shared_ptr<FakeCastController>> controllers_;
    std::shared_ptr<InTestDiscovery> discovery_;
    std::unique_ptr<Registry> registry_;
    std::unique_ptr<Gtk::Window> window_;
    PlaybackControlBar* bar_ = nullptr;
    int files_ = 0;
};

}  // namespace pelora::testing
