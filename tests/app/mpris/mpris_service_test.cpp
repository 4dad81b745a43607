// The media player on a bus of the test's own, inside a network namespace of its own:
// the real registry, playlist, media server and session, a fake cast controller standing in
// for the receiver, and the desktop's own clients (playerctl, gdbus) driving it.
#include "app/mpris/mpris_service.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/async/main_loop.h"
#include "core/lifecycle/portal_bus.h"
#include "core/registry/registry.h"
#include "core/utils/glib_string.h"
#include "features/cast_protocols/application/playback_session_providers.h"
#include "features/cast_protocols/application/session_test_support.h"
#include "features/discovery/application/discovery_providers.h"
#include "features/discovery/network_namespace.h"
#include "features/playlist/application/playlist_providers.h"
#include "support/fake_cast_controller.h"
#include "support/loopback_engine.h"
#include "support/scratch_dir.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;
using std::chrono::microseconds;
using Status = CastPlaybackStatus;
using testing::FakeCastController;
using testing::InTestDiscovery;
using testing::ScratchDir;

// What a bus client printed, and how it ended.
struct ClientResult {
    // Stays -1 when the client could not be started or did not exit by itself.
    int status = -1;
    std::string output;
};

// Media made once for the whole binary: two short clips with file names to clean up.
class Clips {
  public:
    // The first test that asks pays for the encoding and later ones share the files, so a test
    // must not change or delete them.
    static const Clips& get() {
        static const Clips clips;
        return clips;
    }
    std::string first() const { return dir_.join("summer_holiday.2024.mp4"); }
    std::string second() const { return dir_.join("second.mp4"); }
    std::string third() const { return dir_.join("third clip.mp4"); }

  private:
    // The scratch directory is a member, so it exists before this body runs and the three paths
    // can be used. Failures are reported with EXPECT because a fatal assertion cannot be used in a
    // constructor.
    Clips() {
        for (const auto& path : {first(), second(), third()}) {
            EXPECT_TRUE(testing::runCommand(
                {"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                 "testsrc=size=160x120:rate=10:duration=2", "-f", "lavfi", "-i", "sine=duration=2",
                 "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest", path}))
                << path;
        }
    }
    ScratchDir dir_;
};

class MprisServiceTest : public ::testing::Test {
  protected:
    MprisServiceTest() : enter_(ns_) {}

    // The order is fixed by what each part needs: the overrides go into the registry's
    // constructor, the service works on the finished registry, and the listener connects once the
    // player is exported.
    void SetUp() override {
        clips_ = &Clips::get();
        // The receiver is already selected, so a test can cast without a scan. No device has to
        // answer at this address, because the controller factory below supplies a fake.
        TvReceiver receiver;
        receiver.id = "dlna:127.0.0.1:49152";
        receiver.name = "Salon";
        receiver.host = "127.0.0.1";
        receiver.port = 49152;
        receiver.protocol = CastProtocolType::dlna;
        DiscoveryState receivers;
        receivers.receivers = {receiver};
        receivers.selectedReceiverId = receiver.id;
        receivers.isScanning = false;

        PlaybackSessionOptions sessionOptions;
        // Ticks fast enough to show that they are never announced.
        sessionOptions.timings = {.startupWatchdog = 1h, .positionTick = 20ms};
        // Each fake is also kept in controllers_, where a test can read the calls it got and send
        // reports in the receiver's name. If the list stays empty, nothing was cast.
        sessionOptions.controllerFactory = [this](const TvReceiver& r) {
            auto controller = std::make_shared<FakeCastController>(r);
            controllers_.push_back(controller);
            return controller;
        };
        std::vector<Override> overrides =
            testing::loopbackEngineOverrides(temp_.path(), data_.path());
        // The notifier is kept in discovery_ so that a test can change the receivers later. The
        // pointer is null until the registry builds this provider.
        overrides.push_back(discoveryProvider.overrideWith([receivers, this](Ref) {
            auto d = std::make_shared<InTestDiscovery>(receivers);
            discovery_ = d;
            return d;
        }));
        overrides.push_back(playbackSessionOptionsProvider.overrideWithValue(
            std::make_shared<PlaybackSessionOptions>(sessionOptions)));
        registry_ = std::make_unique<Registry>(std::move(overrides));
        service_ = std::make_shared<MprisService>(
            *registry_,
            MprisShellHooks{.raise = [this] { ++raises_; }, .quit = [this] { ++quits_; }},
            MprisOptions{.busAddress = bus_.address()});
        runUntilComplete(service_->start());
        ASSERT_TRUE(service_->isExported());
        listenToThePlayer();
    }

    // Takes things down in the reverse order of use: the listener, then the service that refers to
    // the registry, then the session while the registry can still hand it out. The null checks
    // matter because GoogleTest calls TearDown even after a fatal failure in SetUp.
    void TearDown() override {
        if (listener_ != nullptr) {
            g_dbus_connection_signal_unsubscribe(listener_, subscription_);
            g_dbus_connection_close_sync(listener_, nullptr, nullptr);
            g_object_unref(listener_);
        }
        if (service_) {
            service_->stop();
            service_.reset();
        }
        if (registry_) {
            runUntilComplete(registry_->read(playbackSessionProvider)->stop());
            registry_.reset();
        }
        // Runs what the shutdown left in the main loop, so that it does not spill into the next
        // test.
        drainPendingEvents();
    }

    PlaybackSessionNotifier& session() { return *registry_->read(playbackSessionProvider); }
    PlaylistNotifier& playlist() { return *registry_->read(playlistProvider); }

    // Waits for the probes as well, so that no late result changes the playlist in the middle of a
    // test.
    void addClips() {
        runUntilComplete(playlist().addFilesFromPaths({clips_->first(), clips_->second()}));
        ASSERT_TRUE(runUntil([&] { return playlist().pendingProbes() == 0; }));
    }

    // Casts the first clip; the stand-in receiver then plays it.
    FakeCastController& castAndPlay() {
        addClips();
        runUntilComplete(session().castItem());
        EXPECT_FALSE(controllers_.empty());
        // The controller made for this cast. The reference holds until the fixture goes, since
        // controllers_ shares ownership of it.
        FakeCastController& receiver = *controllers_.back();
        // The receiver claims 90 seconds for a clip of two. That leaves room for seeks to 30, 45
        // or 60 seconds and shows that its duration is the one that counts.
        receiver.emit({.status = Status::playing,
                       .position = microseconds(0),
                       .duration = microseconds(90'000'000),
                       .volume = 0.8});
        EXPECT_TRUE(runUntil([&] { return session().state().status == Status::playing; }));
        return receiver;
    }

    // Runs a bus client to its end while the loop keeps serving the player.
    ClientResult client(std::vector<std::string> argv) {
        // Error messages are merged into the output, so a test can look for them there too.
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
            G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE));
        // Without this the client would talk to the session bus of whoever runs the tests.
        g_subprocess_launcher_setenv(launcher, "DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(),
                                     TRUE);
        std::vector<const gchar*> args;
        for (const auto& arg : argv) {
            args.push_back(arg.c_str());
        }
        // The list must end with a null pointer. The strings still belong to argv, which lives
        // until the function returns.
        args.push_back(nullptr);
        GError* error = nullptr;
        GSubprocess* process = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
        g_object_unref(launcher);
        ClientResult result;
        if (process == nullptr) {
            ADD_FAILURE() << argv[0] << ": " << error->message;
            g_error_free(error);
            return result;
        }
        struct Pending {
            bool done = false;
            std::string output;
        } pending;
        // This has to be asynchronous: the player answers from this same main loop, so blocking
        // here would leave the client waiting for the player and the test waiting for the client.
        g_subprocess_communicate_utf8_async(
            process, nullptr, nullptr,
            [](GObject* source, GAsyncResult* res, gpointer data) {
                auto* p = static_cast<Pending*>(data);
                gchar* out = nullptr;
                g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), res, &out, nullptr,
                                                     nullptr);
                p->output = takeGlibString(out);
                p->done = true;
            },
            &pending);
        EXPECT_TRUE(runUntil([&] { return pending.done; }, 20s)) << argv[0] << " did not end";
        // The callback writes into pending, which lives on this stack frame. A client that hangs
        // is therefore killed and given five more seconds to report before the function returns.
        if (!pending.done) {
            g_subprocess_force_exit(process);
            runUntil([&] { return pending.done; }, 5s);
        }
        // GLib defines the exit status only for a process that exited normally, so one ended by a
        // signal gives -1.
        result.status =
            g_subprocess_get_if_exited(process) ? g_subprocess_get_exit_status(process) : -1;
        result.output = pending.output;
        // Lets tests compare the output with a bare word such as "Playing".
        while (!result.output.empty() && result.output.back() == '\n') {
            result.output.pop_back();
        }
        g_object_unref(process);
        return result;
    }
    // Picks the player by the last part of its bus name, so that the tests address no other.
    ClientResult playerctl(std::vector<std::string> args) {
        args.insert(args.begin(), {"playerctl", "--player=pelora"});
        return client(std::move(args));
    }
    // Calls one method of the player object directly, with arguments in GVariant text form such as
    // "objectpath '/a/b'". It serves where a test needs the exact method, all properties at once
    // or the name of an error.
    ClientResult gdbusCall(const std::string& method, std::vector<std::string> args = {}) {
        std::vector<std::string> argv{"gdbus",         "call",
                                      "--address",     bus_.address(),
                                      "--dest",        "org.mpris.MediaPlayer2.pelora",
                                      "--object-path", "/org/mpris/MediaPlayer2",
                                      "--method",      method};
        argv.insert(argv.end(), args.begin(), args.end());
        return client(std::move(argv));
    }

    // Every signal of the player object, printed: "PropertiesChanged {...}", "Seeked (x)".
    void listenToThePlayer() {
        GError* error = nullptr;
        // A separate connection, so the signals travel over the bus as they would to another
        // program.
        listener_ = g_dbus_connection_new_for_address_sync(
            bus_.address().c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        ASSERT_NE(listener_, nullptr) << error->message;
        // The null filters let through any sender, interface and signal name; the object path
        // alone selects, so property changes and seeks land in one list in their order of arrival.
        subscription_ = g_dbus_connection_signal_subscribe(
            listener_, nullptr, nullptr, nullptr, MprisService::kObjectPath, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
               GVariant* parameters, gpointer data) {
                auto* signals = static_cast<std::vector<std::string>*>(data);
                GVariant* shown = parameters;
                // The signal carries the interface name, the changed values and the names of
                // invalidated properties. Only the changed values, child 1, are kept; they come as
                // a new reference, which is released below.
                if (g_str_equal(name, "PropertiesChanged")) {
                    shown = g_variant_get_child_value(parameters, 1);
                }
                // Printed without type annotations. A tuple of one keeps its comma, hence texts
                // such as "Seeked (30000000,)".
                signals->push_back(std::string(name) + " " +
                                   takeGlibString(g_variant_print(shown, FALSE)));
                if (shown != parameters) {
                    g_variant_unref(shown);
                }
            },
            &signals_, nullptr);
        // The subscription is in place once a round trip through the bus has been made.
        GVariant* id = g_dbus_connection_call_sync(
            listener_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (id != nullptr) {
            g_variant_unref(id);
        }
    }
    // Runs the loop until a recorded signal contains text or the wait gives up. Signals that came
    // earlier count too, so a test clears signals_ first when only new ones matter.
    bool sawSignal(const std::string& text) {
        return runUntil([&] {
            return std::any_of(signals_.begin(), signals_.end(), [&](const std::string& s) {
                return s.find(text) != std::string::npos;
            });
        });
    }

    // The order of these members matters: they are built from top to bottom, so the namespace is
    // entered before the bus is made, and destroyed from bottom to top, so the bus goes before the
    // namespace is left.
    testing::NetworkNamespace ns_{"m"};
    testing::EnterNamespace enter_;
    testing::PrivateBus bus_;
    ScratchDir data_;
    ScratchDir temp_;
    const Clips* clips_ = nullptr;
    std::unique_ptr<Registry> registry_;
    std::shared_ptr<MprisService> service_;
    std::vector<std::shared_ptr<FakeCastController>> controllers_;
    std::shared_ptr<InTestDiscovery> discovery_;
    int raises_ = 0;
    int quits_ = 0;
    GDBusConnection* listener_ = nullptr;
    guint subscription_ = 0;
    // The listener's callback holds the address of this list, so the subscription must end before
    // the list is destroyed.
    std::vector<std::string> signals_;
};

TEST_F(MprisServiceTest, ThePlayerIsSeenWithItsStatusAndTheCastEntrysMetadata) {
    EXPECT_EQ(client({"playerctl", "--list-all"}).output, "pelora");
    EXPECT_EQ(playerctl({"status"}).output, "Stopped");
    const ClientResult identity =
        gdbusCall("org.freedesktop.DBus.Properties.GetAll", {"org.mpris.MediaPlayer2"});
    // gdbus prints the whole dictionary in GVariant text form, so each property is looked for as
    // its printed pair.
    for (const char* expected :
         {"'Identity': <'Pelora'>", "'DesktopEntry': <'net.quenlo.pelora'>", "'CanQuit': <true>",
          "'CanRaise': <true>", "'HasTrackList': <false>", "'SupportedUriSchemes': <['file']>",
          "'video/x-matroska'", "'video/ogg'"}) {
        EXPECT_NE(identity.output.find(expected), std::string::npos) << expected;
    }

    castAndPlay();
    EXPECT_EQ(playerctl({"status"}).output, "Playing");
    const MediaItem& cast = playlist().state().items.front();
    const std::string uri =
        takeGlibString(g_filename_to_uri(clips_->first().c_str(), nullptr, nullptr));
    // One call fetches four fields, parted by bars. The track id is printed as a quoted object
    // path, the title is the file name without its extension and with the underscore and dot as
    // spaces, and the length is 90 seconds in microseconds.
    EXPECT_EQ(playerctl({"metadata", "--format",
                         "{{mpris:trackid}}|{{xesam:title}}|{{xesam:url}}|"
                         "{{mpris:length}}"})
                  .output,
              "'" + mprisTrackId(cast.id) + "'|summer holiday 2024|" + uri + "|90000000");
    const ClientResult can =
        gdbusCall("org.freedesktop.DBus.Properties.GetAll", {"org.mpris.MediaPlayer2.Player"});
    // The volume is matched without its closing bracket, because GVariant prints 17 significant
    // digits and 0.8 appears as 0.80000000000000004.
    for (const char* expected :
         {"'CanPlay': <true>", "'CanPause': <true>", "'CanSeek': <true>", "'CanGoNext': <true>",
          "'CanGoPrevious': <true>", "'CanControl': <true>", "'Volume': <0.8"}) {
        EXPECT_NE(can.output.find(expected), std::string::npos) << expected << "\n" << can.output;
    }
    // No further position is emitted here, so the session has to move on from 0 by itself.
    EXPECT_TRUE(runUntil([&] { return session().state().position >= 3s; }));
    // playerctl prints seconds with decimals; stoi stops at the point and keeps the whole seconds.
    const int position = std::stoi(playerctl({"position"}).output);
    EXPECT_GE(position, 3);
}

TEST_F(MprisServiceTest, CommandsFromTheDesktopReachTheSessionAndTheReceiver) {
    FakeCastController& receiver = castAndPlay();
    // Drops what the start has announced so far, so that the checks below look at the answers to
    // the commands.
    signals_.clear();

    EXPECT_EQ(playerctl({"play-pause"}).status, 0);
    EXPECT_EQ(receiver.count("pause"), 1);
    // The test plays the receiver's part and confirms the pause. The text looked for next spans
    // the whole dictionary, so it matches only if the status is the single property sent.
    receiver.emit({.status = Status::paused});
    EXPECT_TRUE(sawSignal("PropertiesChanged {'PlaybackStatus': <'Paused'>}"));

    EXPECT_EQ(playerctl({"position", "30"}).status, 0);
    // playerctl takes seconds, while the player and the receiver count microseconds: 30 becomes
    // 30000000.
    EXPECT_EQ(receiver.count("seek 30000000"), 1);
    EXPECT_TRUE(sawSignal("Seeked (30000000,)"));

    EXPECT_EQ(playerctl({"volume", "0.3"}).status, 0);
    EXPECT_EQ(receiver.count("volume 0.300000"), 1);
    EXPECT_DOUBLE_EQ(session().state().volume, 0.3);
    // Only "0." is matched, since the double 0.3 is printed as 0.29999999999999999.
    EXPECT_TRUE(sawSignal("'Volume': <0."));

    EXPECT_EQ(playerctl({"next"}).status, 0);
    // The first request came from castAndPlay. The second arrives at the same controller, so
    // moving to the next entry makes no new one.
    ASSERT_TRUE(runUntil([&] { return receiver.requests.size() == 2; }));
    // A copy, which stays valid if the playlist changes its state while the loop runs below.
    const MediaItem second = playlist().state().items.at(1);
    EXPECT_EQ(receiver.requests.back().mediaId, second.id);
    EXPECT_EQ(playlist().state().activeItemId, second.id);
    EXPECT_TRUE(sawSignal(mprisTrackId(second.id)));

    EXPECT_EQ(playerctl({"stop"}).status, 0);
    EXPECT_TRUE(runUntil([&] { return session().state().status == Status::idle; }));
    EXPECT_EQ(receiver.count("stop"), 1);
}

TEST_F(MprisServiceTest, APlayingCastAnnouncesNothingWhileThePositionAdvances) {
    FakeCastController& receiver = castAndPlay();
    // The announcement of the start has to arrive before the list is cleared, or it would be taken
    // for one made during playback.
    ASSERT_TRUE(sawSignal("'Playing'"));
    signals_.clear();
    const auto from = session().state().position;
    // MPRIS clients ask for the position when they want it; it is not sent with PropertiesChanged.
    // Ten seconds of progress must therefore leave the list empty.
    EXPECT_TRUE(runUntil([&] { return session().state().position >= from + 10s; }));
    // Reports the receiver repeats unchanged are no change either.
    for (int i = 0; i < 5; ++i) {
        receiver.emit({.status = Status::playing});
    }
    // Signals keep their order: once the muting is seen, nothing came before it.
    receiver.emit({.volume = 0.0});
    ASSERT_TRUE(sawSignal("'Volume'"));
    // Comparing the whole list makes even one extra signal fail the test.
    EXPECT_EQ(signals_, std::vector<std::string>{"PropertiesChanged {'Volume': <0.0>}"});
}

TEST_F(MprisServiceTest, SeeksAreAnnouncedWhereverTheyComeFromAndCorrectionsAreNot) {
    FakeCastController& receiver = castAndPlay();
    // While paused the position stands still at 20 seconds, which makes the seek targets below
    // exact.
    receiver.emit({.status = Status::paused, .position = microseconds(20'000'000)});
    // Signals keep their order: once the volume is seen, whatever the pause brought is in.
    receiver.emit({.volume = 0.5});
    ASSERT_TRUE(sawSignal("'Volume'"));
    signals_.clear();
    // Picks out the seeks alone, as property changes may arrive among them.
    const auto seeked = [&] {
        std::vector<std::string> found;
        for (const auto& s : signals_) {
            if (s.starts_with("Seeked")) {
                found.push_back(s);
            }
        }
        return found;
    };

    // A one-second step asked for by a client is a seek all the same.
    EXPECT_EQ(playerctl({"position", "1+"}).status, 0);
    // 20 seconds and one more give 21000000 microseconds.
    ASSERT_TRUE(sawSignal("Seeked (21000000,)"));
    // A seek the window asks of the session directly.
    runUntilComplete(session().seek(60s));
    ASSERT_TRUE(sawSignal("Seeked (60000000,)"));
    // The receiver's small correction is none; a jump it reports is one.
    receiver.emit({.position = microseconds(59'000'000)});
    // From 60 to 59 seconds was the small correction; from 59 to 10 is a jump of 49 seconds and
    // has to be announced.
    receiver.emit({.position = microseconds(10'000'000)});
    ASSERT_TRUE(sawSignal("Seeked (10000000,)"));
    // The exact list also proves that the report of 59 seconds brought no signal of its own.
    EXPECT_EQ(seeked(), (std::vector<std::string>{"Seeked (21000000,)", "Seeked (60000000,)",
                                                  "Seeked (10000000,)"}));
}

TEST_F(MprisServiceTest, PositionsForAnotherTrackOrOutsideTheEntryAreIgnored) {
    FakeCastController& receiver = castAndPlay();
    const std::string current = mprisTrackId(playlist().state().items.front().id);
    const std::string other = mprisTrackId(playlist().state().items.at(1).id);
    // The first case names a track that is not current, the second lies before the start, and the
    // third is one microsecond past the 90-second length.
    const struct {
        std::string track;
        std::string position;
    } ignored[]{{other, "10000000"}, {current, "-1"}, {current, "90000001"}};
    for (const auto& c : ignored) {
        // The "--" keeps gdbus from reading "-1" as an option. The call still succeeds, because
        // MPRIS wants such positions ignored, not answered with an error.
        EXPECT_EQ(gdbusCall("org.mpris.MediaPlayer2.Player.SetPosition",
                            {"--", "objectpath '" + c.track + "'", c.position})
                      .status,
                  0);
    }
    EXPECT_EQ(gdbusCall("org.mpris.MediaPlayer2.Player.SetPosition",
                        {"objectpath '" + current + "'", "45000000"})
                  .status,
              0);
    std::vector<std::string> seeks;
    // The fake logs its other calls in the same list, so the seeks are filtered out of it.
    for (const auto& call : receiver.calls) {
        if (call.starts_with("seek")) {
            seeks.push_back(call);
        }
    }
    EXPECT_EQ(seeks, std::vector<std::string>{"seek 45000000"});

    // A relative seek past the end moves on to the next entry.
    EXPECT_EQ(playerctl({"position", "120+"}).status, 0);
    // 45 and 120 seconds make 165, past the end at 90, so the receiver gets a request for the next
    // entry.
    EXPECT_TRUE(runUntil([&] { return receiver.requests.size() == 2; }));
}

TEST_F(MprisServiceTest, WithoutAReceiverTheControlsThatNeedOneDoNothing) {
    addClips();
    // Works on a copy of the state and clears just the selection; the receiver itself stays
    // listed.
    DiscoveryState none = discovery_->state();
    none.selectedReceiverId.reset();
    discovery_->put(none);
    // The player must have taken in the change first, or a command sent too early could still
    // start a cast.
    EXPECT_TRUE(sawSignal("'CanPlay': <false>"));
    // The exit status is left unchecked here; what counts is that no controller gets made.
    for (const char* command : {"play", "play-pause", "next", "previous"}) {
        playerctl({command});
    }
    // Unlike the commands above, setting the volume has to report failure to the client.
    EXPECT_NE(playerctl({"volume", "0.5"}).status, 0);
    // Gives a cast started by mistake time to show before its absence is checked.
    drainPendingEvents(100ms);
    EXPECT_TRUE(controllers_.empty());
    EXPECT_EQ(session().state().status, Status::idle);
    EXPECT_DOUBLE_EQ(session().state().volume, 0.8);
}

TEST_F(MprisServiceTest, OpenUriAddsTheFileAndMakesItActive) {
    addClips();
    // The file name contains a space, so the URI carries %20 and the player has to decode it to
    // arrive at the real path.
    EXPECT_EQ(playerctl({"open", takeGlibString(
                                     g_filename_to_uri(clips_->third().c_str(), nullptr, nullptr))})
                  .status,
              0);
    // The reply does not promise that the entry is in the playlist yet, so the test waits for it.
    ASSERT_TRUE(runUntil([&] { return playlist().state().items.size() == 3; }));
    const MediaItem& added = playlist().state().items.back();
    EXPECT_EQ(added.filePath, clips_->third());
    EXPECT_EQ(playlist().state().activeItemId, added.id);
    EXPECT_TRUE(controllers_.empty()) << "opening casts nothing by itself";

    // The player lists "file" as its one supported scheme, so a web address must be answered with
    // an error and leave the playlist as it was.
    const ClientResult web =
        gdbusCall("org.mpris.MediaPlayer2.Player.OpenUri", {"https://example.org/film.mp4"});
    EXPECT_NE(web.status, 0);
    EXPECT_NE(web.output.find("InvalidArgs"), std::string::npos) << web.output;
    EXPECT_EQ(playlist().state().items.size(), 3u);
}

TEST_F(MprisServiceTest, RaiseAndQuitGoToTheApplicationRoot) {
    EXPECT_EQ(gdbusCall("org.mpris.MediaPlayer2.Raise").status, 0);
    EXPECT_EQ(raises_, 1);
    // Checked between the two calls, so that a Raise wired to the wrong hook would show.
    EXPECT_EQ(quits_, 0);
    EXPECT_EQ(gdbusCall("org.mpris.MediaPlayer2.Quit").status, 0);
    EXPECT_EQ(quits_, 1);

    // Once stopped, the player leaves the bus.
    service_->stop();
    // TearDown stops the service once more, so stop has to accept a player that is already
    // stopped.
    EXPECT_EQ(client({"playerctl", "--list-all"}).output, "No players found");
}

TEST(MprisServiceWithoutBusTest, NothingHappensAndNothingFails) {
    Registry registry;
    // The address names a socket that does not exist, so connecting fails. Starting must still
    // complete, leaving the player unexported, and stopping must cope with having nothing to undo.
    auto service = std::make_shared<MprisService>(
        registry, MprisShellHooks{},
        MprisOptions{.busAddress = "unix:path=/nonexistent/pelora-test-bus"});
    runUntilComplete(service->start());
    EXPECT_FALSE(service->isExported());
    service->stop();
}

}  // namespace
}  // namespace pelora
