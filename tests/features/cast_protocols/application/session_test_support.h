#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/lifecycle/mobile_background_service.h"
#include "features/discovery/application/discovery_notifier.h"
#include "features/playlist/application/playlist_notifier.h"
#include "support/fake_cast_controller.h"
#include "support/fake_media_backend.h"

namespace pelora::testing {

// The playlist as the test sets it, without a stored playlist or probes; selection and
// navigation are the real ones.
class InTestPlaylist : public PlaylistNotifier {
  public:
    explicit InTestPlaylist(PlaylistState initial) : initial_(std::move(initial)) {}
    void put(PlaylistState next) { setState(std::move(next)); }

  protected:
    PlaylistState build() override { return initial_; }

  private:
    PlaylistState initial_;
};

// The receiver list as the test sets it, without any discovery.
class InTestDiscovery : public DiscoveryNotifier {
  public:
    explicit InTestDiscovery(DiscoveryState initial) : initial_(std::move(initial)) {}
    void put(DiscoveryState next) { setState(std::move(next)); }

  protected:
    DiscoveryState build() override { return initial_; }

  private:
    DiscoveryState initial_;
};

// Records the calls of the session.
class RecordingBackgroundService : public MobileBackgroundService {
  public:
    Task<void> start(std::string text) override {
        calls.push_back("start " + text);
        co_return;
    }
    Task<void> stop() override {
        calls.push_back("stop");
        co_return;
    }
    std::vector<std::string> calls;
};

}  // namespace pelora::testing
