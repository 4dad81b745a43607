/*
 * Tests how probe results are merged into playlist items, how many probes run at once and when the
 * merged results reach the saved file. A typical test opens a harness with a restored playlist,
 * adds files and waits until the fake backend holds the expected number of probes. It then answers
 * them by path and turns the main loop until the item shows the result. What was saved is compared
 * with the state in memory, or by inode where a test must show that no write took place. The last
 * test runs the real backend instead of the fake.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "features/playlist/application/playlist_notifier.h"
#include "features/playlist/application/playlist_test_support.h"
#include "features/streaming_engine/test_media.h"

namespace pelora {
namespace {

using testing::audioTrack;
using testing::embeddedSubtitle;
using testing::PlaylistHarness;
using testing::probeOf;

// A save puts a new file in place by rename, so a changed inode means the playlist was written,
// even with equal content. A failed stat gives 0, and two failed calls compare equal, so a
// comparison says something only while the file exists.
ino_t inodeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

class PlaylistProbeTest : public ::testing::Test {
  protected:
    // Reaching the count is not enough: the loop is drained and the count checked again, so a
    // probe that starts late and goes beyond the limit makes this false.
    bool probesWaiting(std::size_t count) {
        return runUntil([&] { return h.backend->pendingProbes.size() == count; }) &&
               (drainPendingEvents(), h.backend->pendingProbes.size() == count);
    }
    std::string savedFile() const { return h.support.join(PlaylistRepository::kFileName); }

    PlaylistHarness h;
};

// The choices are made between adding the file and answering its probe, so the result has to be
// merged into the item as it is by then. Writing back an item copied when the probe started would
// lose them.
TEST_F(PlaylistProbeTest, MergeKeepsSideFilesAndChoicesMadeWhileTheProbeRan) {
    auto& playlist = h.openRestored();
    const std::string video = h.media("Film.mkv");
    h.media("Film.srt");
    h.add({video, h.media("Other.mkv")});
    ASSERT_TRUE(probesWaiting(2));
    const std::string id = h.item("Film").id;
    // The side file is already attached before any probe is answered; at(0) throws if it is not.
    const std::string sideFile = h.item("Film").subtitleTracks.at(0).id;
    runUntilComplete(playlist.setBurnInSubtitles(id, true));
    runUntilComplete(playlist.reorder(0, 1));
    playlist.selectItem(id);

    // Only this probe is answered. The one for the other file stays held until the harness closes.
    // The second audio track is the one marked as default, so a plain choice of the first track
    // would show.
    h.backend->answer(
        video, probeOf({audioTrack(1, "aac"), audioTrack(2, "aac", true)}, {embeddedSubtitle(3)}));
    // The duration is the sign that the merge has happened: the item has none before, and
    // probeOf() sets one in every result.
    ASSERT_TRUE(runUntil([&] { return h.item("Film").duration.has_value(); }));
    drainPendingEvents();

    // This refers into the playlist's state, so it is taken after the last change has settled.
    const MediaItem& item = h.item("Film");
    EXPECT_EQ(h.titles(), (std::vector<std::string>{"Other", "Film"})) << "order kept";
    EXPECT_EQ(h.activeTitle(), "Film");
    EXPECT_EQ(item.duration, std::chrono::seconds(42));
    EXPECT_EQ(item.width, 640);
    EXPECT_EQ(item.height, 360);
    EXPECT_EQ(item.videoCodec, "h264");
    EXPECT_EQ(item.audioCodec, "aac");
    EXPECT_EQ(item.audioTracks.size(), 2u);
    ASSERT_EQ(item.subtitleTracks.size(), 2u);
    EXPECT_EQ(item.subtitleTracks[0].id, "sub_3") << "embedded tracks first";
    EXPECT_EQ(item.subtitleTracks[1].id, sideFile) << "then the side files";
    // No call in this test picks a subtitle. The side file was selected on its own, and the
    // embedded track, though now first in the list, does not take its place.
    EXPECT_EQ(item.selectedSubtitleTrackId, sideFile);
    EXPECT_TRUE(item.burnInSubtitles);
    EXPECT_EQ(item.selectedAudioTrackId, "audio_2") << "the track marked as default";
    // The same video and audio codecs in a Matroska file give remux in the next test; here burn-in
    // is what forces the transcode.
    EXPECT_EQ(item.streamingMode, StreamingMode::transcode) << "burn-in of a chosen subtitle";
    EXPECT_EQ(h.saved(), h.state().items);
}

TEST_F(PlaylistProbeTest, AudioChoiceAfterTheProbe) {
    struct Case {
        const char* name;
        std::vector<MediaTrack> audio;
        std::optional<std::string> chosen;
        StreamingMode mode;
    };
    // The first track marked as default is chosen, or else the first of all. In the second case
    // tracks 2 and 3 are both marked and track 1 is not, so the choice is audio_2.
    const std::vector<Case> cases = {
        {"none marked: the first",
         {audioTrack(1, "aac"), audioTrack(2, "aac")},
         "audio_1",
         StreamingMode::remux},
        {"the first marked",
         {audioTrack(1, "ac3"), audioTrack(2, "aac", true), audioTrack(3, "aac", true)},
         "audio_2",
         StreamingMode::remux},
        {"no audio", {}, std::nullopt, StreamingMode::remux},
        {"incompatible audio", {audioTrack(1, "opus")}, "audio_1", StreamingMode::transcode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a harness of its own, so no item or held probe carries over. The
        // fixture's harness is not opened here, which is why the wait below is written out instead
        // of using probesWaiting().
        PlaylistHarness harness;
        harness.openRestored();
        const std::string video = harness.media("v.mkv");
        harness.add({video});
        ASSERT_TRUE(runUntil([&] { return harness.backend->pendingProbes.size() == 1; }));
        harness.backend->answer(video, probeOf(c.audio));
        ASSERT_TRUE(runUntil([&] { return harness.item("v").duration.has_value(); }));
        EXPECT_EQ(harness.item("v").selectedAudioTrackId, c.chosen);
        // The codec shown is that of the first track, not of the chosen one: the second case
        // expects "ac3" although audio_2 is "aac".
        EXPECT_EQ(harness.item("v").audioCodec,
                  c.audio.empty() ? std::nullopt : c.audio.front().codec);
        EXPECT_EQ(harness.item("v").streamingMode, c.mode);
    }
}

TEST_F(PlaylistProbeTest, ProbeEndingAfterRemovalOrClearDoesNotBringTheItemBack) {
    auto& playlist = h.openRestored();
    const std::string a = h.media("a.mkv");
    const std::string b = h.media("b.mkv");
    h.add({a, b});
    ASSERT_TRUE(probesWaiting(2));
    const std::string idA = h.item("a").id;
    // The backend still holds the probe for this item, so its answer arrives for an id that is no
    // longer in the list.
    runUntilComplete(playlist.removeItem(idA));

    // The removed item is answered first. Once the other shows its duration and the loop is
    // drained, the late result has had its chance to be merged.
    h.backend->answer(a, probeOf({audioTrack(1, "aac")}));
    h.backend->answer(b, probeOf({audioTrack(1, "aac")}));
    ASSERT_TRUE(runUntil([&] { return h.item("b").duration.has_value(); }));
    drainPendingEvents();
    EXPECT_EQ(h.titles(), std::vector<std::string>{"b"});
    EXPECT_EQ(h.saved(), h.state().items);
    // The media server must not offer the file again either.
    EXPECT_EQ(h.mediaStatus(idA), 404u);

    const std::string c = h.media("c.mkv");
    h.add({c});
    ASSERT_TRUE(probesWaiting(1));
    runUntilComplete(playlist.clear());
    // After the clear no item is left whose duration could be waited for, so draining the loop is
    // what gives a wrong merge time to show.
    h.backend->answer(c, probeOf({}));
    drainPendingEvents();
    EXPECT_TRUE(h.state().items.empty());
    EXPECT_EQ(h.savedText(), "[]");
}

TEST_F(PlaylistProbeTest, FailedProbeLeavesTheItemAsAddedAndWritesNothing) {
    h.openRestored();
    const std::string video = h.media("broken.mp4");
    h.add({video});
    ASSERT_TRUE(probesWaiting(1));
    // A copy, not a reference, so that the later comparison is with the item as it was before the
    // answer.
    const MediaItem before = h.item("broken");
    const ino_t file = inodeOf(savedFile());
    // An empty optional is how the fake reports a failed probe.
    h.backend->answer(video, std::nullopt);
    // A failed probe changes no field that could be waited for, so the count of pending probes
    // tells when it is over.
    ASSERT_TRUE(runUntil([&] { return h.playlist->pendingProbes() == 0; }));
    drainPendingEvents();
    EXPECT_EQ(h.item("broken"), before);
    EXPECT_EQ(before.streamingMode, StreamingMode::directPlay);
    EXPECT_EQ(inodeOf(savedFile()), file) << "nothing saved";
}

TEST_F(PlaylistProbeTest, AtMostTheConfiguredNumberOfProbesRunAtOnce) {
    auto& playlist = h.openRestored({.maxConcurrentProbes = 3});
    std::vector<std::string> paths;
    for (int i = 0; i < 12; ++i) {
        paths.push_back(h.media("v" + std::to_string(i) + ".mkv"));
    }
    ASSERT_EQ(h.add(paths), 12);
    ASSERT_TRUE(probesWaiting(3));
    // Probes start in the order the files were added.
    EXPECT_EQ(h.backend->probed, (std::vector<std::string>{paths[0], paths[1], paths[2]}));
    EXPECT_EQ(playlist.runningProbes(), 3u);
    // Pending counts the running probes and the waiting ones: 3 + 9 = 12.
    EXPECT_EQ(playlist.pendingProbes(), 12u);

    // Items removed while their probe waits are never probed.
    runUntilComplete(playlist.removeItem(h.item("v3").id));
    runUntilComplete(playlist.removeItem(h.item("v4").id));

    // Answered in another order than asked; each answer lets one more start.
    std::size_t answered = 0;
    // Two of the twelve are gone, so ten get answered. Three stay in flight up to the seventh
    // answer; after the eighth min(3, 10 - 8) gives 2, and after the tenth 0, which ends the loop.
    while (!h.backend->pendingProbes.empty()) {
        // Copied because answering takes the entry out of the list. Taking the last one answers
        // the newest probe first.
        const std::string path = h.backend->pendingProbes.back().path;
        h.backend->answer(path, probeOf({audioTrack(1, "aac")}));
        ++answered;
        // Drained before the count is checked, so that more than one start per freed slot would
        // show up.
        drainPendingEvents();
        ASSERT_TRUE(runUntil([&] {
            return h.backend->pendingProbes.size() == std::min<std::size_t>(3, 10 - answered);
        }));
        EXPECT_LE(h.backend->probesInFlight, 3);
    }
    EXPECT_EQ(answered, 10u);
    // An exact peak shows both that the limit was reached and that it was not passed.
    EXPECT_EQ(h.backend->peakProbesInFlight, 3);
    EXPECT_EQ(h.backend->probed.size(), 10u);
    EXPECT_EQ(playlist.pendingProbes(), 0u);
    for (const auto& item : h.state().items) {
        EXPECT_TRUE(item.duration) << item.title;
    }
    EXPECT_EQ(h.saved(), h.state().items);
}

TEST_F(PlaylistProbeTest, ProbeResultsShareAWriteAndAreWrittenAtTeardown) {
    // With a delay of an hour the timer cannot fire during the test, so any write seen below has
    // another cause.
    auto& playlist =
        h.openRestored({.maxConcurrentProbes = 3, .probeSaveDelay = std::chrono::hours(1)});
    const std::string a = h.media("a.mkv");
    const std::string b = h.media("b.mkv");
    const std::string c = h.media("c.mkv");
    h.add({a, b, c});
    ASSERT_TRUE(probesWaiting(3));
    // Adding the files has already saved them, without durations. This inode and content are the
    // baseline for the merges.
    const ino_t added = inodeOf(savedFile());
    const auto unprobed = h.saved();

    h.backend->answer(a, probeOf({audioTrack(1, "aac")}));
    h.backend->answer(b, probeOf({audioTrack(1, "aac")}));
    ASSERT_TRUE(runUntil([&] { return h.item("a").duration && h.item("b").duration; }));
    drainPendingEvents();
    EXPECT_EQ(inodeOf(savedFile()), added) << "merges wait for the shared write";
    EXPECT_EQ(h.saved(), unprobed);

    // A change by the user is written at once, with the merges so far.
    runUntilComplete(playlist.reorder(0, 2));
    // The move turns a, b, c into b, c, a, and its write also carries the durations of a and b
    // that were still waiting.
    EXPECT_EQ(h.saved(), h.state().items);

    h.backend->answer(c, probeOf({audioTrack(1, "aac")}));
    ASSERT_TRUE(runUntil([&] { return h.item("c").duration.has_value(); }));
    drainPendingEvents();
    EXPECT_FALSE(h.saved().at(1).duration) << "c, now second, not written yet";
    // As at shutdown: the registry goes, then the loop drains what is under way.
    h.registry->dispose();
    drainPendingEvents();
    // The state can still be read after the registry is disposed, because the harness keeps its
    // own pointer to the playlist.
    EXPECT_EQ(h.saved(), h.state().items) << "written when the registry is torn down";
}

TEST_F(PlaylistProbeTest, DefaultLimitFollowsTheProcessorCount) {
    // Zero asks for the default: one less than the number of processors, but at least two. Eight
    // processors give 7, while one, two or three give 2. Other values are taken as they are, even
    // 1, which is below that minimum.
    for (const auto& [asked, expected] : std::vector<std::pair<std::size_t, std::size_t>>{
             {0, std::max<std::size_t>(2, g_get_num_processors() - 1)}, {1, 1}, {5, 5}}) {
        EXPECT_EQ(
            PlaylistNotifier(PlaylistOptions{.maxConcurrentProbes = asked}).maxConcurrentProbes(),
            expected);
    }
}

TEST_F(PlaylistProbeTest, NothingIsProbedOrWrittenOnceTheRegistryIsTornDown) {
    // With a single slot the second file's probe has to wait, and it is the one that must not
    // start after the teardown.
    h.openRestored({.maxConcurrentProbes = 1});
    const std::string a = h.media("a.mkv");
    h.add({a, h.media("b.mkv")});
    ASSERT_TRUE(probesWaiting(1));
    const std::string before = h.savedText();
    const ino_t file = inodeOf(savedFile());

    h.registry->dispose();
    h.backend->answer(a, probeOf({audioTrack(1, "aac")}));
    // One answer brings the count from two to zero, so the waiting probe was given up as well.
    ASSERT_TRUE(runUntil([&] { return h.playlist->pendingProbes() == 0; }));
    drainPendingEvents();
    EXPECT_EQ(h.backend->probed, std::vector<std::string>{a}) << "the waiting probe never started";
    EXPECT_EQ(inodeOf(savedFile()), file);
    EXPECT_EQ(h.savedText(), before);
}

// The real ffprobe on a generated Matroska file with three audio tracks, an embedded
// subtitle track and a subtitle side file, and on a file that is not media at all.
TEST_F(PlaylistProbeTest, RealProbeFillsInTheItem) {
    auto& playlist = h.openRestored({.realBackend = true});
    // Only the path is built here; the next call generates the video and the side file. The other
    // file holds plain text under a media name.
    const std::string video = h.mediaDir().join("Film.mkv");
    testing::makeMultiTrackMkv(video, h.mediaDir().join("Film.srt"));
    const std::string broken = h.media("broken.mp4");
    ASSERT_EQ(h.add({video, broken}), 2);
    // The limit is long because real probe processes run here.
    ASSERT_TRUE(runUntil([&] { return playlist.pendingProbes() == 0; }, std::chrono::seconds(60)));
    drainPendingEvents();

    const MediaItem& item = h.item("Film");
    // Must hold before the value is dereferenced below. A tolerance of 0.6 around 2.5 accepts 1.9
    // to 3.1, so the length may follow either the picture or the longer subtitle track.
    ASSERT_TRUE(item.duration);
    // Two seconds of picture and sound; the subtitle track runs to three.
    EXPECT_NEAR(std::chrono::duration<double>(*item.duration).count(), 2.5, 0.6);
    EXPECT_EQ(item.width, 160);
    EXPECT_EQ(item.height, 120);
    EXPECT_EQ(item.videoCodec, "h264");
    EXPECT_EQ(item.audioCodec, "aac");
    ASSERT_EQ(item.audioTracks.size(), 3u);
    EXPECT_EQ(item.audioTracks[0].language, "fra");
    EXPECT_EQ(item.selectedAudioTrackId, item.audioTracks[0].id);
    ASSERT_EQ(item.subtitleTracks.size(), 2u);
    // Streams are counted from zero, so one video and three audio streams put the embedded
    // subtitle at 4.
    EXPECT_EQ(item.subtitleTracks[0].streamIndex, 4);
    EXPECT_FALSE(item.subtitleTracks[0].externalFilePath);
    EXPECT_EQ(item.subtitleTracks[1].externalFilePath, h.mediaDir().join("Film.srt"));
    EXPECT_EQ(item.selectedSubtitleTrackId, item.subtitleTracks[1].id);
    EXPECT_EQ(item.streamingMode, StreamingMode::remux);

    // The failed probe leaves this item as it was added, while the other one, added in the same
    // call, is filled in.
    const MediaItem& notMedia = h.item("broken");
    EXPECT_FALSE(notMedia.duration);
    EXPECT_EQ(notMedia.streamingMode, StreamingMode::directPlay);
    EXPECT_EQ(h.saved(), h.state().items);
}

}  // namespace
}  // namespace pelora
