/*
 * Builds what the playlist tests share: made-up tracks and probe results, and a harness that runs
 * the real playlist notifier on scratch directories. Opening the harness overrides the registry's
 * providers before anything is read from it, then keeps pointers to the server and the playlist.
 * Tests act on the playlist and compare its state with the saved file, which is read through a
 * separate repository. Closing goes in a fixed order: dispose the registry, fail the held probes,
 * wait until none is pending, then let the pointers go.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/async/completer.h"
#include "core/async/main_loop.h"
#include "core/network/http_test_support.h"
#include "core/network/network_providers.h"
#include "core/registry/registry.h"
#include "features/playlist/application/playlist_providers.h"
#include "features/playlist/data/playlist_repository.h"
#include "support/fake_media_backend.h"
#include "support/scratch_dir.h"

namespace pelora::testing {

// The index is used for the id, the label and the stream: audioTrack(2, "aac", true) gives
// "audio_2" on stream 2, marked as default.
inline MediaTrack audioTrack(int index, const std::string& codec, bool isDefault = false) {
    return MediaTrack{.id = "audio_" + std::to_string(index),
                      .type = MediaTrackType::audio,
                      .label = "Piste " + std::to_string(index),
                      .codec = codec,
                      .streamIndex = index,
                      .isDefault = isDefault};
}

// It has a stream index and no external path, which is what tells an embedded track from a side
// file.
inline MediaTrack embeddedSubtitle(int index) {
    return MediaTrack{.id = "sub_" + std::to_string(index),
                      .type = MediaTrackType::subtitle,
                      .label = "Sous-titre " + std::to_string(index),
                      .codec = "subrip",
                      .streamIndex = index};
}

// The duration is set in every result, so tests can wait for it as the sign that a result was
// merged. The default video codec allows remuxing, which leaves the audio or the burn-in to decide
// the mode.
inline ProbeResult probeOf(std::vector<MediaTrack> audio, std::vector<MediaTrack> subtitles = {},
                           std::string video = "h264") {
    return ProbeResult{.duration = std::chrono::seconds(42),
                       .width = 640,
                       .height = 360,
                       .videoCodec = std::move(video),
                       .audioTracks = std::move(audio),
                       .subtitleTracks = std::move(subtitles)};
}

struct PlaylistHarnessOptions {
    std::size_t maxConcurrentProbes = 2;
    bool realBackend = false;
    // Without a delay, merged results are on disk once the loop is drained, so tests can compare
    // the file right away. Tests of the shared write set a long one.
    std::chrono::milliseconds probeSaveDelay{0};
    // Taken from a default PlaylistOptions, so tests that do not set it follow the notifier's own
    // value.
    std::chrono::milliseconds addSlice = PlaylistOptions{}.addSlice;
};

// A registry with the playlist file in its own directory, a media server on a free
// loopback port, and (unless told otherwise) the fake backend.
class PlaylistHarness {
  public:
    using Options = PlaylistHarnessOptions;

    // The backend exists before open(), so a test can change its settings first. It also stays the
    // same object when the harness is opened again.
    PlaylistHarness() : backend(newBackend()) {}
    ~PlaylistHarness() { close(); }

    // Creates the registry and the playlist; restored() waits for the restore.
    void open(Options options) {
        // Opening again ends the earlier registry but keeps the scratch directories, so the new
        // playlist restores what the old one saved.
        close();
        // The overrides go in when the registry is built, ahead of the first read. Port 0 makes
        // the system pick a free port, so test processes can run side by side.
        std::vector<Override> overrides = {
            // No LAN address: the server's URLs stay on loopback.
            localIpResolverProvider.overrideWithValue(
                std::make_shared<LocalIpResolver>([] { return std::vector<NetworkInterface>{}; })),
            playlistRepositoryProvider.overrideWithValue(
                std::make_shared<PlaylistRepository>(support.path())),
            localHttpServerOptionsProvider.overrideWithValue(
                std::make_shared<LocalHttpServerOptions>(
                    LocalHttpServerOptions{.preferredPort = 0})),
            playlistOptionsProvider.overrideWithValue(std::make_shared<PlaylistOptions>(
                PlaylistOptions{.maxConcurrentProbes = options.maxConcurrentProbes,
                                .probeSaveDelay = options.probeSaveDelay,
                                .addSlice = options.addSlice})),
        };
        // With the real backend the fake still exists but is not registered, so it gets no probes.
        if (!options.realBackend) {
            overrides.push_back(mediaBackendProvider.overrideWithValue(backend));
        }
        registry = std::make_unique<Registry>(std::move(overrides));
        server = registry->read(localHttpServerProvider);
        playlist = registry->read(playlistProvider);
    }
    void open() { open(Options{}); }
    // Needs open() first, since the playlist pointer is empty until then.
    PlaylistNotifier& restored() {
        runUntilComplete(playlist->whenRestored());
        return *playlist;
    }
    PlaylistNotifier& openRestored(Options options = {}) {
        open(options);
        return restored();
    }

    // Tears the registry down, then lets what it left behind unwind.
    void close() {
        // Nothing was opened, or it is closed already. This lets open() and the destructor call
        // close() without a check of their own.
        if (!registry) {
            return;
        }
        registry->dispose();
        // Held probes would keep the playlist's count above zero and the wait below would not end
        // well. This comes after the dispose because until then each failed probe would free its
        // slot for a waiting one, which the fake would hold in turn.
        backend->failAll();
        if (playlist) {
            runUntil([this] { return playlist->pendingProbes() == 0; });
        }
        drainPendingEvents();
        // Released only now, as the wait above still asks the playlist for its count.
        playlist.reset();
        server.reset();
        registry.reset();
        session.reset();
        drainPendingEvents();
    }

    const PlaylistState& state() const { return playlist->state(); }
    std::vector<std::string> titles() const {
        std::vector<std::string> names;
        for (const auto& item : state().items) {
            names.push_back(item.title);
        }
        return names;
    }
    // Finds the first item with this title, which for a file from media() is its name without the
    // extension. The reference points into the playlist's state, so take it again after a change.
    // A missing title throws with its name, which fails the test.
    const MediaItem& item(const std::string& title) const {
        for (const auto& entry : state().items) {
            if (entry.title == title) {
                return entry;
            }
        }
        throw std::out_of_range("no item " + title);
    }
    std::optional<std::string> activeTitle() const {
        const auto active = state().activeItem();
        return active ? std::optional<std::string>(active->title) : std::nullopt;
    }

    // Reads through a new repository on the same directory, so the result comes from the file and
    // not from the notifier's memory.
    std::vector<MediaItem> saved() const {
        return runUntilComplete(PlaylistRepository(support.path()).load());
    }
    std::string savedText() const {
        return readText(support.path() + "/" + PlaylistRepository::kFileName);
    }
    // Call it before open() if the restore is to find these items.
    void writeSaved(const std::vector<MediaItem>& items) const {
        runUntilComplete(PlaylistRepository(support.path()).save(items));
    }

    // Files in the media directory; each name gets a distinct content.
    std::string media(const std::string& name) const {
        media_.writeFile(name, "media of " + name);
        return media_.join(name);
    }
    const ScratchDir& mediaDir() const { return media_; }

    int add(std::vector<std::string> paths, bool selectOpened = false) {
        return runUntilComplete(playlist->addFilesFromPaths(std::move(paths), selectOpened));
    }

    // The HTTP status the media server gives for the item's file.
    unsigned mediaStatus(const std::string& id) {
        // The server is started by the first request and stays up until close(); its base URL is
        // dereferenced below, so it has to be running by then. The session is kept for later calls
        // in the same way.
        if (!server->isRunning()) {
            runUntilComplete(server->start());
        }
        if (!session) {
            session = newSession();
        }
        const std::string url = *server->baseUrl() + "/media/" + id + "/video";
        return runUntilComplete(httpRequest(session.get(), "GET", url)).status;
    }

    // A file that cannot be opened gives an empty string, not an error.
    static std::string readText(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }

    ScratchDir support;
    // Probes wait until the test answers them.
    static std::shared_ptr<FakeMediaBackend> newBackend() {
        auto fake = std::make_shared<FakeMediaBackend>();
        fake->holdProbes = true;
        fake->encoder = HwAccelerator::openH264;
        fake->softwareEncoder = HwAccelerator::openH264;
        return fake;
    }

    std::shared_ptr<FakeMediaBackend> backend;
    std::unique_ptr<Registry> registry;
    std::shared_ptr<LocalHttpServer> server;
    std::shared_ptr<PlaylistNotifier> playlist;
    GObjectPtr<SoupSession> session;

  private:
    // Declared last, so it is destroyed first. That works because the destructor has already let
    // the registry, server and playlist go through close().
    ScratchDir media_;
};

}  // namespace pelora::testing
