/*
 * Drives the playlist's notifier end to end and compares four views of each result: the published
 * state, the stored playlist file, the media server's status for an item id, and the probes asked
 * of the backend. A test creates real media files, opens the notifier through the harness, runs an
 * operation to its end on the loop, then checks. Stored items have to be written before the
 * harness is opened, and a probe result has to be set before the file is added. Table-driven tests
 * build a fresh harness for each case; the others share the fixture's one.
 */
#include "features/playlist/application/playlist_notifier.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/async/main_loop.h"
#include "features/playlist/application/playlist_test_support.h"

namespace pelora {
namespace {

using testing::PlaylistHarness;

// googletest builds a new fixture object for each test, so no list, stored file or probe carries
// over from one test to the next.
class PlaylistNotifierTest : public ::testing::Test {
  protected:
    // The items as saved equal the items held.
    void expectSaved() const { EXPECT_EQ(h.saved(), h.state().items); }

    PlaylistHarness h;
};

// Nine paths go in and three are accepted. The refusals cover a wrong extension, a missing file, a
// directory, a name without an extension, a repeated path, and ".mkv.txt", where the last
// extension is the one that counts.
TEST_F(PlaylistNotifierTest, AddsAcceptedVideoFilesOnlyAndSavesThem) {
    auto& playlist = h.openRestored();
    EXPECT_FALSE(h.state().isLoading);
    const std::string mp4 = h.media("a.mp4");
    const std::string mkv = h.media("b.MKV");
    const std::string m4v = h.media("clip.part1.m4v");
    // The directory's name ends in an accepted extension, so a check of names alone would let it
    // in.
    ASSERT_EQ(::mkdir(h.mediaDir().join("folder.mkv").c_str(), 0700), 0);

    const int added = h.add({mp4, h.media("notes.txt"), h.mediaDir().join("missing.mkv"), mkv,
                             h.mediaDir().join("folder.mkv"), h.media("noextension"), m4v, mp4,
                             h.media(".mkv.txt")});

    EXPECT_EQ(added, 3) << "the same path twice in one call is added once";
    // A title loses just the last extension: "clip.part1.m4v" gives "clip.part1", not "clip".
    // "b.MKV" shows that the extension is matched whatever its case.
    EXPECT_EQ(h.titles(), (std::vector<std::string>{"a", "b", "clip.part1"}));
    struct Expected {
        std::string title;
        std::string fileName;
        std::string path;
        StreamingMode mode;
    };
    // The mode is already set while the duration is still empty, so it does not wait for a probe:
    // the .mp4 and .m4v files start as direct play, the .mkv file as remux.
    for (const Expected& e :
         {Expected{"a", "a.mp4", mp4, StreamingMode::directPlay},
          Expected{"b", "b.MKV", mkv, StreamingMode::remux},
          Expected{"clip.part1", "clip.part1.m4v", m4v, StreamingMode::directPlay}}) {
        SCOPED_TRACE(e.title);
        const MediaItem& item = h.item(e.title);
        EXPECT_EQ(item.filePath, e.path);
        EXPECT_EQ(item.streamingMode, e.mode);
        // The expected size follows the harness's file content, "media of " plus the name: for
        // a.mp4 that is 9 + 5 = 14 bytes.
        EXPECT_EQ(item.fileSizeBytes, static_cast<std::int64_t>(("media of " + e.fileName).size()));
        // The text form of a UUID is 32 hex digits and 4 hyphens. Index 14 is the first digit of
        // the third group (8 + 1 + 4 + 1 characters come before it), which holds the version.
        EXPECT_EQ(item.id.size(), 36u);
        EXPECT_EQ(item.id[14], '4') << "version-4 UUID";
        // An item is listed and saved without its duration; adding does not wait for the probe to
        // supply it.
        EXPECT_FALSE(item.duration);
        EXPECT_TRUE(item.subtitleTracks.empty());
        EXPECT_EQ(h.mediaStatus(item.id), 200u) << "registered with the media server";
    }
    EXPECT_EQ(h.activeTitle(), "a") << "the first added item of an empty playlist is active";
    expectSaved();

    // A call in which every path is refused returns 0 and leaves the three items alone.
    EXPECT_EQ(h.add({h.media("nothing.doc")}), 0);
    EXPECT_EQ(playlist.state().items.size(), 3u);
}

// Two overlapping additions are in flight together. The first takes paths 0 to 69, the second 40
// to 99; the 30 shared paths must count for the first, so the results are 70 and 30 and the list
// holds 100 items in path order.
TEST_F(PlaylistNotifierTest, AdditionsSpreadOverTurnsKeepTheirOrderAndAddEachFileOnce) {
    // Every 32 files the addition lets the loop turn.
    auto& playlist = h.openRestored({.addSlice = std::chrono::milliseconds(0)});
    std::vector<std::string> paths;
    for (int i = 0; i < 100; ++i) {
        // Numbering from 100 gives names v100 to v199, so the path at index 40 is v140, the title
        // expected to be active at the end.
        paths.push_back(h.media("v" + std::to_string(100 + i) + ".mkv"));
    }
    int publications = 0;
    auto listening =
        playlist.addListener([&](const PlaylistState& before, const PlaylistState& after) {
            // Counts just the notifications that change the number of items, so a selection or a
            // change within an item does not disturb the total.
            publications += before.items.size() != after.items.size() ? 1 : 0;
        });
    bool loopTurned = false;
    // Posted before the additions begin, so a set flag shows that the loop ran other work by the
    // time the first addition was complete.
    postToLoop([&] { loopTurned = true; });
    auto first = playlist.addFilesFromPaths({paths.begin(), paths.begin() + 70});
    // Started before the first addition is awaited; awaiting them one after the other would not
    // test the overlap. The flag asks for the first path of this call, v140, to be selected,
    // although the first call is the one that adds it.
    auto second = playlist.addFilesFromPaths({paths.begin() + 40, paths.end()}, true);
    // Seventy files are more than one run of 32, so with a zero slice the task has to suspend
    // before it can finish.
    EXPECT_FALSE(first.isReady());
    EXPECT_EQ(runUntilComplete(std::move(first)), 70);
    EXPECT_TRUE(loopTurned);
    EXPECT_EQ(runUntilComplete(std::move(second)), 30);

    ASSERT_EQ(h.state().items.size(), 100u);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(h.state().items[i].filePath, paths[i]);
    }
    EXPECT_EQ(publications, 2) << "each addition is published once";
    EXPECT_EQ(h.activeTitle(), "v140") << "the first file of the second call, already listed";
    expectSaved();
}

// Without selectOpened the active item changes just when the playlist was empty. With it, the
// first accepted path of the call becomes active whether it is new or already listed, and a call
// with nothing acceptable leaves the selection as it was.
TEST_F(PlaylistNotifierTest, SelectionAfterAdding) {
    struct Case {
        const char* name;
        std::vector<std::string> before;  // added first, without selectOpened
        const char* activeBefore;         // then selected
        std::vector<std::string> paths;
        bool selectOpened;
        int added;
        const char* active;
    };
    // The number added and the selection are independent. Opening b.mkv and c.mkv with b already
    // listed adds 1 item, yet b becomes active, because b comes first in the call.
    const std::vector<Case> cases = {
        {"empty playlist", {}, nullptr, {"a.mkv", "b.mkv"}, false, 2, "a"},
        {"keeps the active item", {"a.mkv", "b.mkv"}, "b", {"c.mkv"}, false, 1, "b"},
        {"opened file becomes active", {"a.mkv", "b.mkv"}, "a", {"c.mkv"}, true, 1, "c"},
        {"opened file already listed", {"a.mkv", "b.mkv"}, "a", {"b.mkv"}, true, 0, "b"},
        {"first opened file wins, listed or not",
         {"a.mkv", "b.mkv"},
         "a",
         {"c.mkv", "b.mkv"},
         true,
         1,
         "c"},
        {"first opened file is the listed one",
         {"a.mkv", "b.mkv"},
         "a",
         {"b.mkv", "c.mkv"},
         true,
         1,
         "b"},
        {"listed file without selectOpened", {"a.mkv", "b.mkv"}, "a", {"b.mkv"}, false, 0, "a"},
        {"only refused files", {"a.mkv"}, "a", {"x.txt"}, true, 0, "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlaylistHarness harness;
        harness.openRestored();
        std::vector<std::string> before;
        for (const auto& name : c.before) {
            before.push_back(harness.media(name));
        }
        if (!before.empty()) {
            harness.add(before);
        }
        // Adding to an empty playlist has already made the first file active, so cases that start
        // from "b" need this step. The empty case has nothing to select and holds a null pointer,
        // which must not reach the lookup.
        if (c.activeBefore) {
            harness.playlist->selectItem(harness.item(c.activeBefore).id);
        }
        std::vector<std::string> paths;
        for (const auto& name : c.paths) {
            // Naming a file from the earlier list yields the same path again, which is what makes
            // it count as already listed.
            paths.push_back(harness.media(name));
        }
        EXPECT_EQ(harness.add(paths, c.selectOpened), c.added);
        EXPECT_EQ(harness.activeTitle(), c.active);
    }
}

// A side file must share the video's name exactly, case included, and have a lower-case extension.
// Film.en.srt, Film.SRT, film.vtt and the directory Film.ssa are all passed over. The test relies
// on a case-sensitive file system, where Film.srt and Film.SRT are two files.
TEST_F(PlaylistNotifierTest, SideFileSubtitlesAreFoundByExactName) {
    h.openRestored();
    const std::string video = h.media("Film.mkv");
    const std::string srt = h.media("Film.srt");
    const std::string ass = h.media("Film.ass");
    h.media("Film.en.srt");
    h.media("Film.SRT");
    h.media("film.vtt");
    ASSERT_EQ(::mkdir(h.mediaDir().join("Film.ssa").c_str(), 0700), 0);

    // The side files are created before this call because the item is expected to have its
    // subtitle tracks as soon as the addition completes.
    ASSERT_EQ(h.add({video}), 1);
    const MediaItem& item = h.item("Film");
    ASSERT_EQ(item.subtitleTracks.size(), 2u);
    // The .srt track comes first although .ass sorts before it by name. The position matters: the
    // first track is the default and the one selected.
    const MediaTrack& first = item.subtitleTracks[0];
    const MediaTrack& second = item.subtitleTracks[1];
    EXPECT_EQ(first.externalFilePath, srt);
    EXPECT_EQ(first.label, "Film.srt");
    EXPECT_EQ(first.codec, "srt");
    EXPECT_EQ(first.type, MediaTrackType::subtitle);
    EXPECT_TRUE(first.isDefault);
    // The track comes from a separate file, so it has no stream number within the video.
    EXPECT_FALSE(first.streamIndex);
    EXPECT_FALSE(first.language);
    EXPECT_EQ(second.externalFilePath, ass);
    EXPECT_EQ(second.codec, "ass");
    EXPECT_FALSE(second.isDefault);
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(item.selectedSubtitleTrackId, first.id);
    EXPECT_FALSE(item.burnInSubtitles);
    expectSaved();
}

// Four entries are stored and two survive. One names a file that has been deleted; the last
// repeats the id of the first entry and the path of the third. The survivors keep their stored
// order and ids.
TEST_F(PlaylistNotifierTest, RestoreDropsVanishedFilesAndRegistersTheOthers) {
    const std::string first = h.media("first.mkv");
    const std::string gone = h.media("gone.mkv");
    const std::string third = h.media("third.mp4");
    // Having both a duration and a video codec is what spares this item a new probe; the third
    // entry has neither.
    MediaItem probed{.id = "id-first",
                     .filePath = first,
                     .title = "first",
                     .duration = std::chrono::seconds(3),
                     .videoCodec = "h264",
                     .streamingMode = StreamingMode::remux};
    MediaItem vanished{.id = "id-gone", .filePath = gone, .title = "gone"};
    MediaItem unprobed{.id = "id-third", .filePath = third, .title = "third"};
    MediaItem sameId{.id = "id-first", .filePath = third, .title = "copy"};
    h.writeSaved({probed, vanished, unprobed, sameId});
    ASSERT_EQ(::unlink(gone.c_str()), 0);

    // Opens without waiting for the restore, so that the loading state can be seen before
    // restored() lets it finish.
    h.open();
    EXPECT_TRUE(h.state().isLoading) << "loading until the restore has published";
    EXPECT_TRUE(h.state().autoplay);
    h.restored();

    EXPECT_FALSE(h.state().isLoading);
    EXPECT_EQ(h.state().items, (std::vector<MediaItem>{probed, unprobed}));
    // The stored list carries no selection, so the first surviving item becomes active.
    EXPECT_EQ(h.state().activeItemId, "id-first");
    EXPECT_EQ(h.saved(), (std::vector<MediaItem>{probed, unprobed})) << "rewritten without them";
    EXPECT_EQ(h.mediaStatus("id-first"), 200u);
    EXPECT_EQ(h.mediaStatus("id-third"), 200u);
    EXPECT_EQ(h.mediaStatus("id-gone"), 404u);
    // Turns the loop until the probe has been requested. One pending probe together with the exact
    // list of probed paths shows that the complete item was left out.
    ASSERT_TRUE(runUntil([&] { return h.backend->pendingProbes.size() == 1; }));
    EXPECT_EQ(h.backend->probed, (std::vector<std::string>{third}))
        << "only the item without duration or codec is probed again";
}

TEST_F(PlaylistNotifierTest, RestoreThatKeepsEverythingDoesNotRewrite) {
    // Duration and codec are filled in so that no probe is due; a probe result could change the
    // item and cause a save, which would spoil the comparison.
    const MediaItem probed{.id = "id-a",
                           .filePath = h.media("a.mkv"),
                           .title = "a",
                           .duration = std::chrono::seconds(1),
                           .videoCodec = "h264"};
    h.writeSaved({probed});
    const std::string file = h.support.join(PlaylistRepository::kFileName);
    // The word struct is required here: the function stat hides the type of the same name.
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);

    h.openRestored();
    EXPECT_EQ(h.state().items, std::vector<MediaItem>{probed});
    // Lets queued work run first, so that a save already waiting on the loop would show in the
    // second stat.
    drainPendingEvents();
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "a save replaces the file; none happened";
    EXPECT_TRUE(h.backend->probed.empty());
}

// Both operations are issued while the stored list is still unread. They must act on the restored
// list, so "b" lands behind the stored "a", and "a" stays active because the playlist is no longer
// empty when "b" arrives.
TEST_F(PlaylistNotifierTest, OperationsIssuedBeforeTheRestoreWaitForIt) {
    const std::string a = h.media("a.mkv");
    const std::string b = h.media("b.mkv");
    h.writeSaved({MediaItem{.id = "id-a", .filePath = a, .title = "a"}});
    h.backend->holdProbes = false;

    h.open();
    // Guards the premise: had the restore already finished, the calls below would prove nothing
    // about waiting.
    ASSERT_TRUE(h.state().isLoading);
    // An unknown id republishes and saves the list; before the restore that list is
    // empty and must not replace the stored one.
    Task<void> track = h.playlist->selectAudioTrack("unknown", "audio_1");
    Task<int> add = h.playlist->addFilesFromPaths({b});
    EXPECT_EQ(runUntilComplete(std::move(add)), 1);
    runUntilComplete(std::move(track));

    EXPECT_EQ(h.titles(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(h.activeTitle(), "a");
    // Neither item has a duration or codec yet, so probes follow. Their results may alter the
    // items, hence the wait before the saved and held lists are compared.
    ASSERT_TRUE(runUntil([&] { return h.playlist->pendingProbes() == 0; }));
    expectSaved();
}

// Stepping past either end returns an empty result and leaves the selection in place. The walk
// goes a, b, c, is refused at the end, then returns to b.
TEST_F(PlaylistNotifierTest, SelectionMovesWithoutWrappingAndIsNotSaved) {
    auto& playlist = h.openRestored();
    EXPECT_FALSE(playlist.selectNext()) << "empty playlist";
    EXPECT_FALSE(playlist.selectPrevious());
    h.add({h.media("a.mkv"), h.media("b.mkv"), h.media("c.mkv")});
    // Taken after the addition has been saved, so that a later difference could come just from the
    // selection or autoplay calls.
    const std::string saved = h.savedText();

    EXPECT_FALSE(playlist.selectPrevious()) << "at the first item";
    EXPECT_EQ(h.activeTitle(), "a");
    EXPECT_EQ(playlist.selectNext()->title, "b");
    EXPECT_EQ(playlist.selectNext()->title, "c");
    EXPECT_FALSE(playlist.selectNext()) << "at the last item";
    EXPECT_EQ(h.activeTitle(), "c");
    EXPECT_EQ(playlist.selectPrevious()->title, "b");
    EXPECT_EQ(h.activeTitle(), "b");

    playlist.selectItem("no such id");
    EXPECT_EQ(h.activeTitle(), "b");
    playlist.selectItem(h.item("a").id);
    EXPECT_EQ(h.activeTitle(), "a");

    EXPECT_TRUE(h.state().autoplay);
    playlist.toggleAutoplay();
    EXPECT_FALSE(h.state().autoplay);
    drainPendingEvents();
    EXPECT_EQ(h.savedText(), saved) << "selection and autoplay are not stored";
}

// The target is the item's index in the resulting list. Moving 0 to 1 in A, B, C takes A out,
// leaving B, C, and puts it back at index 1: B, A, C. Indices outside 0 to 2 leave the order
// unchanged, including 3, one past the end.
TEST_F(PlaylistNotifierTest, Reorder) {
    struct Case {
        int from;
        int to;
        std::vector<std::string> order;
    };
    const std::vector<std::string> unchanged = {"A", "B", "C"};
    for (const Case& c : {Case{0, 2, {"B", "C", "A"}}, Case{2, 0, {"C", "A", "B"}},
                          Case{0, 1, {"B", "A", "C"}}, Case{1, 1, unchanged},
                          Case{-1, 0, unchanged}, Case{0, 3, unchanged}, Case{3, 0, unchanged}}) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        PlaylistHarness harness;
        auto& playlist = harness.openRestored();
        harness.add({harness.media("A.mkv"), harness.media("B.mkv"), harness.media("C.mkv")});
        playlist.selectItem(harness.item("A").id);
        runUntilComplete(playlist.reorder(c.from, c.to));
        EXPECT_EQ(harness.titles(), c.order);
        EXPECT_EQ(harness.activeTitle(), "A") << "the selection follows the item";
        // Compared directly because the fixture's expectSaved() looks at the shared harness, not
        // at the one built for this case.
        EXPECT_EQ(harness.saved(), harness.state().items);
    }
}

// When the active item goes, the item that moves into its index takes over: removing B at index 1
// from A, B, C, D leaves C there. Removing D at index 3 leaves no such index, so the new last
// item, C, is chosen. An emptied list has no active item.
TEST_F(PlaylistNotifierTest, RemoveItem) {
    struct Case {
        const char* name;
        std::vector<std::string> items;
        const char* active;
        const char* removed;
        std::vector<std::string> left;
        const char* activeAfter;  // nullptr: none
    };
    const std::vector<Case> cases = {
        {"active in the middle", {"A", "B", "C", "D"}, "B", "B", {"A", "C", "D"}, "C"},
        {"active and last", {"A", "B", "C", "D"}, "D", "D", {"A", "B", "C"}, "C"},
        {"the only item", {"A"}, "A", "A", {}, nullptr},
        {"not the active one", {"A", "B", "C"}, "C", "A", {"B", "C"}, "C"},
        {"unknown id", {"A", "B"}, "B", nullptr, {"A", "B"}, "B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlaylistHarness harness;
        auto& playlist = harness.openRestored();
        std::vector<std::string> paths;
        for (const auto& name : c.items) {
            paths.push_back(harness.media(name + ".mkv"));
        }
        harness.add(paths);
        playlist.selectItem(harness.item(c.active).id);
        // The id is copied before the removal, since the item can no longer be looked up by title
        // afterwards. A null name stands for an id that is not in the list.
        const std::string id = c.removed ? harness.item(c.removed).id : "unknown";
        runUntilComplete(playlist.removeItem(id));
        EXPECT_EQ(harness.titles(), c.left);
        if (c.activeAfter) {
            EXPECT_EQ(harness.activeTitle(), c.activeAfter);
        } else {
            EXPECT_FALSE(harness.state().activeItemId);
        }
        if (c.removed) {
            EXPECT_EQ(harness.mediaStatus(id), 404u) << "unregistered from the server";
        }
        // The items that stay must still be served; removal withdraws one id, not the whole list.
        for (const auto& item : harness.state().items) {
            EXPECT_EQ(harness.mediaStatus(item.id), 200u);
        }
        EXPECT_EQ(harness.saved(), harness.state().items);
    }
}

TEST_F(PlaylistNotifierTest, ClearUnregistersEverythingAndKeepsAutoplay) {
    auto& playlist = h.openRestored();
    h.add({h.media("a.mkv"), h.media("b.mkv")});
    // Copies the ids while the items exist; they are needed after clear() to ask the server about
    // them.
    const auto ids = std::vector<std::string>{h.item("a").id, h.item("b").id};
    playlist.toggleAutoplay();

    runUntilComplete(playlist.clear());
    EXPECT_TRUE(h.state().items.empty());
    EXPECT_FALSE(h.state().activeItemId);
    EXPECT_FALSE(h.state().autoplay);
    EXPECT_FALSE(h.state().isLoading);
    // Clearing stores an empty list rather than leaving the old one, so the items do not return at
    // the next restore.
    EXPECT_EQ(h.savedText(), "[]");
    for (const auto& id : ids) {
        EXPECT_EQ(h.mediaStatus(id), 404u);
    }
    // A file cleared can be added again, under a new id.
    EXPECT_EQ(h.add({h.mediaDir().join("a.mkv")}), 1);
    EXPECT_NE(h.item("a").id, ids[0]);
}

// An item's mode is decided again when its audio, subtitle or burn-in choice changes. Here AC-3
// audio leads to a transcode, and so does burn-in, but burn-in counts just while a subtitle is
// selected.
TEST_F(PlaylistNotifierTest, TrackChoicesAndBurnIn) {
    auto& playlist = h.openRestored();
    h.backend->holdProbes = false;
    const std::string video = h.media("Film.mkv");
    h.media("Film.srt");
    // Keyed by the video's path and set before the file is added, because the addition leads to
    // the probe that reads it.
    h.backend->probeResults[video] =
        testing::probeOf({testing::audioTrack(1, "aac"), testing::audioTrack(2, "ac3")},
                         {testing::embeddedSubtitle(3)});
    h.add({video});
    // The ids audio_1, audio_2 and sub_3 come from the probe, so the steps cannot start until it
    // is done.
    ASSERT_TRUE(runUntil([&] { return h.playlist->pendingProbes() == 0; }));
    const std::string id = h.item("Film").id;
    // The side file's track sits behind the embedded one once the probe's tracks are in, so it is
    // the last of the list.
    const std::string sideFile = h.item("Film").subtitleTracks.back().id;
    ASSERT_EQ(h.item("Film").streamingMode, StreamingMode::remux);
    ASSERT_EQ(h.item("Film").selectedAudioTrackId, "audio_1");

    struct Step {
        const char* name;
        // Held as a function so that the operation starts when its step is reached, not while the
        // table is being built.
        std::function<Task<void>()> run;
        std::optional<std::string> audio;
        std::optional<std::string> subtitle;
        bool burnIn;
        StreamingMode mode;
    };
    // The steps build on one another, so their order is part of the test. Turning subtitles off
    // clears burn-in, for example, and the next step then sets burn-in with no subtitle selected:
    // the flag becomes true while the mode stays remux.
    const std::vector<Step> steps = {
        {"second audio track: AC-3 needs a transcode",
         [&] { return playlist.selectAudioTrack(id, "audio_2"); }, "audio_2", sideFile, false,
         StreamingMode::transcode},
        {"an audio id the item lacks changes nothing",
         [&] { return playlist.selectAudioTrack(id, "sub_3"); }, "audio_2", sideFile, false,
         StreamingMode::transcode},
        {"back to the first track", [&] { return playlist.selectAudioTrack(id, "audio_1"); },
         "audio_1", sideFile, false, StreamingMode::remux},
        {"embedded subtitle", [&] { return playlist.selectSubtitleTrack(id, "sub_3"); }, "audio_1",
         "sub_3", false, StreamingMode::remux},
        {"a subtitle id the item lacks changes nothing",
         [&] { return playlist.selectSubtitleTrack(id, "audio_1"); }, "audio_1", "sub_3", false,
         StreamingMode::remux},
        {"burn-in", [&] { return playlist.setBurnInSubtitles(id, true); }, "audio_1", "sub_3", true,
         StreamingMode::transcode},
        {"another subtitle keeps burn-in",
         [&] { return playlist.selectSubtitleTrack(id, sideFile); }, "audio_1", sideFile, true,
         StreamingMode::transcode},
        {"subtitles off turns burn-in off",
         [&] { return playlist.selectSubtitleTrack(id, std::nullopt); }, "audio_1", std::nullopt,
         false, StreamingMode::remux},
        {"burn-in without subtitles changes no mode",
         [&] { return playlist.setBurnInSubtitles(id, true); }, "audio_1", std::nullopt, true,
         StreamingMode::remux},
        {"unknown item", [&] { return playlist.setBurnInSubtitles("unknown", false); }, "audio_1",
         std::nullopt, true, StreamingMode::remux},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        runUntilComplete(step.run());
        // Looked up afresh in each step, after the operation has published its new state.
        const MediaItem& item = h.item("Film");
        EXPECT_EQ(item.selectedAudioTrackId, step.audio);
        EXPECT_EQ(item.selectedSubtitleTrackId, step.subtitle);
        EXPECT_EQ(item.burnInSubtitles, step.burnIn);
        EXPECT_EQ(item.streamingMode, step.mode);
        expectSaved();
    }
}

// Attaching accepts a subtitle file whatever its name, but checks that it exists, is not a
// directory and has an accepted extension. A refusal leaves the whole item unchanged.
TEST_F(PlaylistNotifierTest, AttachExternalSubtitle) {
    auto& playlist = h.openRestored();
    h.add({h.media("Film.mkv")});
    const std::string id = h.item("Film").id;
    runUntilComplete(playlist.setBurnInSubtitles(id, true));
    // A copy, not a reference, so that it keeps the old values while the item changes.
    const MediaItem before = h.item("Film");
    ASSERT_EQ(::mkdir(h.mediaDir().join("folder.srt").c_str(), 0700), 0);

    // The last path is a file named just "srt": without a dot, that is a name and not an
    // extension.
    for (const std::string& refused :
         {h.mediaDir().join("missing.srt"), h.media("notes.txt"), h.media("Film.sub"),
          h.mediaDir().join("folder.srt"), h.media("srt")}) {
        SCOPED_TRACE(refused);
        runUntilComplete(playlist.attachExternalSubtitle(id, refused));
        EXPECT_EQ(h.item("Film"), before);
    }

    // An upper-case extension is accepted here, unlike in the search for side files, and the codec
    // is still recorded in lower case.
    const std::string upper = h.media("Film.en.SRT");
    runUntilComplete(playlist.attachExternalSubtitle(id, upper));
    runUntilComplete(playlist.attachExternalSubtitle(id, upper));
    const MediaItem& item = h.item("Film");
    ASSERT_EQ(item.subtitleTracks.size(), 2u) << "a second attachment is another track";
    for (const auto& track : item.subtitleTracks) {
        EXPECT_EQ(track.externalFilePath, upper);
        EXPECT_EQ(track.label, "Film.en.SRT");
        EXPECT_EQ(track.codec, "srt");
        EXPECT_FALSE(track.isDefault);
    }
    EXPECT_NE(item.subtitleTracks[0].id, item.subtitleTracks[1].id);
    // The newest attachment is the one selected, though neither is marked as default.
    EXPECT_EQ(item.selectedSubtitleTrackId, item.subtitleTracks[1].id);
    EXPECT_TRUE(item.burnInSubtitles);
    // Burn-in is on and a subtitle is now selected, a pair that leads to a transcode when set
    // through the other calls; attaching leaves the mode as it was.
    EXPECT_EQ(item.streamingMode, before.streamingMode) << "not re-decided";
    expectSaved();
}

// Adding two files is published once, with both present. The selection is published too, with the
// size still 2, and the removal brings it to 1.
TEST_F(PlaylistNotifierTest, ListenersHearEveryChange) {
    auto& playlist = h.openRestored();
    std::vector<std::size_t> sizes;
    auto subscription = playlist.addListener([&](const PlaylistState&, const PlaylistState& next) {
        sizes.push_back(next.items.size());
    });
    h.add({h.media("a.mkv"), h.media("b.mkv")});
    playlist.selectNext();
    runUntilComplete(playlist.removeItem(h.item("a").id));
    EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 2, 1}));
}

// Probe results, order and attached subtitles come back from storage; the selection and autoplay
// do not. Both are moved off their starting values first, so that a remembered value would show.
TEST_F(PlaylistNotifierTest, PlaylistSurvivesARestartOfTheRegistry) {
    auto& playlist = h.openRestored();
    h.backend->holdProbes = false;
    const std::string a = h.media("a.mkv");
    const std::string b = h.media("b.mp4");
    const std::string c = h.media("c.webm");
    // Only "a" is given a probe result, so "b" and "c" are stored without one and are due for
    // another probe after the restart.
    h.backend->probeResults[a] = testing::probeOf({testing::audioTrack(1, "aac")});
    h.add({a, b, c});
    ASSERT_TRUE(runUntil([&] { return h.playlist->pendingProbes() == 0; }));
    // Moves "c" from index 2 to the front: a, b, c becomes c, a, b. This also makes "c" the item
    // that is active after the restore.
    runUntilComplete(playlist.reorder(2, 0));
    runUntilComplete(playlist.attachExternalSubtitle(h.item("b").id, h.media("extra.vtt")));
    playlist.selectItem(h.item("b").id);
    playlist.toggleAutoplay();
    // Copied before the close, to be compared with what the second run reads back.
    const std::vector<MediaItem> items = h.state().items;
    h.close();

    // A new backend starts with an empty record of probes, so the check at the end sees just those
    // of the second run.
    h.backend = testing::PlaylistHarness::newBackend();
    h.openRestored();
    EXPECT_EQ(h.state().items, items);
    EXPECT_EQ(h.titles(), (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_EQ(h.activeTitle(), "c") << "the active item is not remembered";
    EXPECT_TRUE(h.state().autoplay) << "autoplay is on again at every start";
    for (const auto& item : items) {
        EXPECT_EQ(h.mediaStatus(item.id), 200u);
    }
    ASSERT_TRUE(runUntil([&] { return h.backend->pendingProbes.size() == 2; }));
    EXPECT_EQ(h.backend->probed, (std::vector<std::string>{c, b}))
        << "the items the first run could not probe are probed again";
}

}  // namespace
}  // namespace pelora
