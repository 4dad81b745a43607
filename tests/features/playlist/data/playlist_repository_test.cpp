/*
 * Tests how the playlist is written to its JSON file and read back, with real files in a scratch
 * directory. A hand-written text and the items it stands for serve as the reference: loads are
 * compared with the items and saves with the bytes, so a change of format shows even if reading
 * and writing still agree with each other. The other tests cover the edges, where a damaged file
 * loads as an empty playlist and is copied aside, and a failed save leaves what was there.
 * Repository calls are tasks and need the main loop, which runUntilComplete() turns.
 */
#include "features/playlist/data/playlist_repository.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/async/main_loop.h"
#include "core/storage/file_tree.h"
#include "support/scratch_dir.h"

namespace pelora {
namespace {

using std::chrono::microseconds;

// Written by hand from the file format: two items, one with every field and one with
// every optional field absent.
const char* const kHandWrittenPlaylist = R"json([
  {
    "id": "6f1c2a9e-4b0d-4c8e-9a51-2d7f3e8b1c40",
    "filePath": "/home/ana/Vidéos/Film été.mkv",
    "title": "Film été",
    "fileSizeBytes": 734003200,
    "durationMs": 5400123,
    "width": 1920,
    "height": 1080,
    "videoCodec": "h264",
    "audioCodec": "ac3",
    "streamingMode": "remux",
    "audioTracks": [
      {
        "id": "audio_1",
        "type": "audio",
        "label": "Français (5.1)",
        "language": "fra",
        "codec": "ac3",
        "streamIndex": 1,
        "externalFilePath": null,
        "isDefault": true
      }
    ],
    "subtitleTracks": [
      {
        "id": "0c7e5d1a-93f2-4b6a-8e0d-5a4c3b2a1f00",
        "type": "subtitle",
        "label": "Film été.srt",
        "language": null,
        "codec": "srt",
        "streamIndex": null,
        "externalFilePath": "/home/ana/Vidéos/Film été.srt",
        "isDefault": false
      }
    ],
    "selectedAudioTrackId": "audio_1",
    "selectedSubtitleTrackId": "0c7e5d1a-93f2-4b6a-8e0d-5a4c3b2a1f00",
    "burnInSubtitles": true
  },
  {
    "id": "b3d4e5f6-0718-4a2b-9c3d-4e5f60718293",
    "filePath": "/tmp/clip.mp4",
    "title": "clip",
    "fileSizeBytes": 0,
    "durationMs": null,
    "width": null,
    "height": null,
    "videoCodec": null,
    "audioCodec": null,
    "streamingMode": "unknown",
    "audioTracks": [],
    "subtitleTracks": [],
    "selectedAudioTrackId": null,
    "selectedSubtitleTrackId": null,
    "burnInSubtitles": false
  }
])json";

// Has to match the text above member by member; change both together.
std::vector<MediaItem> handWrittenItems() {
    MediaItem full;
    full.id = "6f1c2a9e-4b0d-4c8e-9a51-2d7f3e8b1c40";
    full.filePath = "/home/ana/Vidéos/Film été.mkv";
    full.title = "Film été";
    full.fileSizeBytes = 734003200;
    // The file holds milliseconds and the item microseconds: 5400123 in the text is 5'400'123'000
    // here.
    full.duration = microseconds(5'400'123'000);
    full.width = 1920;
    full.height = 1080;
    full.videoCodec = "h264";
    full.audioCodec = "ac3";
    full.streamingMode = StreamingMode::remux;
    full.audioTracks = {MediaTrack{.id = "audio_1",
                                   .type = MediaTrackType::audio,
                                   .label = "Français (5.1)",
                                   .language = "fra",
                                   .codec = "ac3",
                                   .streamIndex = 1,
                                   .isDefault = true}};
    // Language and stream index are left out, as they are null in the text. The external path is
    // what makes this a side file.
    full.subtitleTracks = {MediaTrack{.id = "0c7e5d1a-93f2-4b6a-8e0d-5a4c3b2a1f00",
                                      .type = MediaTrackType::subtitle,
                                      .label = "Film été.srt",
                                      .codec = "srt",
                                      .externalFilePath = "/home/ana/Vidéos/Film été.srt"}};
    full.selectedAudioTrackId = "audio_1";
    full.selectedSubtitleTrackId = "0c7e5d1a-93f2-4b6a-8e0d-5a4c3b2a1f00";
    full.burnInSubtitles = true;

    // Everything not set here stays at its default, which must be what the nulls, the zero size,
    // the empty lists and the "unknown" mode of the second item are read as.
    MediaItem bare;
    bare.id = "b3d4e5f6-0718-4a2b-9c3d-4e5f60718293";
    bare.filePath = "/tmp/clip.mp4";
    bare.title = "clip";
    return {full, bare};
}

// Gives an empty string if the file cannot be opened, so compare with content that is not empty,
// or check that the file exists.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Sorted so that the comparison does not depend on the order in which the directory is read. Tests
// use it to show that no temporary file stays behind.
std::vector<std::string> entries(const std::string& dir) {
    auto names = runUntilComplete(listDirectory(dir));
    std::sort(names.begin(), names.end());
    return names;
}

class PlaylistRepositoryTest : public ::testing::Test {
  protected:
    std::string file() const { return dir.join("playlist.json"); }
    std::string unreadableCopy() const { return dir.join("playlist.json.unreadable"); }
    std::vector<MediaItem> load() const { return runUntilComplete(repository.load()); }
    // A failed save ends just like a good one, so a test has to look at the file or load it again
    // to know the outcome.
    void save(std::vector<MediaItem> items) const {
        runUntilComplete(repository.save(std::move(items)));
    }

    testing::ScratchDir dir;
    // Declared after the directory because it takes its path when it is built.
    PlaylistRepository repository{dir.path()};
};

TEST_F(PlaylistRepositoryTest, RoundTripsTheFileFormatByteForByte) {
    // Reading and writing are each held against the reference alone. A round trip by itself would
    // also pass if both had the same mistake.
    dir.writeFile("playlist.json", kHandWrittenPlaylist);
    EXPECT_EQ(load(), handWrittenItems());

    save(handWrittenItems());
    EXPECT_EQ(readAll(file()), kHandWrittenPlaylist);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"playlist.json"});

    // An empty playlist is still written, as an empty array, and does not remove the file.
    save({});
    EXPECT_EQ(readAll(file()), "[]");
    EXPECT_TRUE(load().empty());
}

// The repository has already saved once when the changed items come. Had it kept anything from the
// first save, the reversed order and the edited fields would make its output differ from that of a
// repository that saves them for the first time.
TEST_F(PlaylistRepositoryTest, ASaveAfterChangesWritesWhatAFirstSaveOfTheSameItemsWrites) {
    save(handWrittenItems());
    std::vector<MediaItem> changed = handWrittenItems();
    changed[0].title = "Renommé";
    changed[1].duration = microseconds(5'000'000);
    std::reverse(changed.begin(), changed.end());
    save(changed);
    EXPECT_EQ(load(), changed);

    testing::ScratchDir other;
    runUntilComplete(PlaylistRepository(other.path()).save(changed));
    EXPECT_EQ(readAll(file()), readAll(other.join("playlist.json")));
}

TEST_F(PlaylistRepositoryTest, WritesTheDurationInWholeTruncatedMilliseconds) {
    MediaItem item = handWrittenItems()[1];
    // 1'999'900 microseconds are 1999.9 milliseconds. Truncating gives 1999, where rounding would
    // give 2000, and the 900 microseconds are lost when the item is loaded again. The comma in the
    // search text keeps a longer number from matching.
    item.duration = microseconds(1'999'900);
    save({item});
    EXPECT_NE(readAll(file()).find("\"durationMs\": 1999,"), std::string::npos);
    EXPECT_EQ(load().at(0).duration, microseconds(1'999'000));
}

TEST_F(PlaylistRepositoryTest, ReadsMissingAndNullMembersWithTheirDefaultsAndIgnoresOthers) {
    // An unknown member nested far deeper than any stack would allow when walked
    // recursively: it is ignored like any other unknown member.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    dir.writeFile("playlist.json", R"([
      {"id": "a", "filePath": "/v/a.mkv", "title": "a", "fileSizeBytes": null,
       "streamingMode": "analysing", "burnInSubtitles": null, "extra": )" +
                                       deep + R"(,
       "subtitleTracks": [{"id": "t1"}, {"id": "t2", "type": null, "label": null,
                           "streamIndex": 3, "isDefault": null, "comment": "x"}]},
      {"id": "b", "filePath": "/v/b.mkv", "title": "b", "streamingMode": null,
       "audioTracks": null, "subtitleTracks": []}
    ])");
    // Missing and null members come out alike. A mode whose text is not known falls back to the
    // default, a track without a type takes the one of the list it stands in, and one without a
    // label is called "Piste".
    MediaItem a{.id = "a", .filePath = "/v/a.mkv", .title = "a"};
    a.subtitleTracks = {
        MediaTrack{.id = "t1", .type = MediaTrackType::subtitle, .label = "Piste"},
        MediaTrack{
            .id = "t2", .type = MediaTrackType::subtitle, .label = "Piste", .streamIndex = 3}};
    const MediaItem b{.id = "b", .filePath = "/v/b.mkv", .title = "b"};
    EXPECT_EQ(load(), (std::vector<MediaItem>{a, b}));
    // Such a file counts as readable, so nothing is set aside.
    EXPECT_FALSE(pathExists(unreadableCopy()));
}

TEST_F(PlaylistRepositoryTest, MissingOrBlankFileIsAnEmptyPlaylistWithoutACopy) {
    // The first load finds no file at all; the loop then tries an empty one and one with nothing
    // but white space.
    EXPECT_TRUE(load().empty());
    for (const std::string blank : {"", " \n\t\r\n  "}) {
        dir.writeFile("playlist.json", blank);
        EXPECT_TRUE(load().empty());
        EXPECT_FALSE(pathExists(unreadableCopy()));
    }
}

TEST_F(PlaylistRepositoryTest, UnreadableFileGivesAnEmptyPlaylistAndIsKeptAside) {
    const std::string valid = kHandWrittenPlaylist;
    // A valid start of an item. Each case that uses it adds one member and closes the brackets, so
    // that member is the only thing wrong.
    const std::string item = R"([{"id": "a", "filePath": "/v/a.mkv", "title": "a", )";
    // One bad value rejects the whole file, not just its item. A fraction part is refused even
    // when it is zero, as in 1920.0. On the limits: 18446744073709551615 is 2^64 - 1 and too large
    // for a signed 64-bit size, 4294967296 is 2^32 and too large for an int, and
    // 9223372036854775807 milliseconds fit 64 bits but no longer do as microseconds.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"truncated", valid.substr(0, valid.size() / 2)},
        {"not JSON", "[{\"id\": 'a'}]"},
        {"object at the top", "{}"},
        {"element not an object", "[5]"},
        {"nested arrays", std::string(100000, '[') + std::string(100000, ']')},
        {"missing title", R"([{"id": "a", "filePath": "/v/a.mkv"}])"},
        {"null id", R"([{"id": null, "filePath": "/v/a.mkv", "title": "a"}])"},
        {"fractional width", item + R"("width": 1920.5}])"},
        {"width with a fraction part", item + R"("width": 1920.0}])"},
        {"number as string", item + R"("videoCodec": 264}])"},
        {"string as integer", item + R"("height": "1080"}])"},
        {"number as boolean", item + R"("burnInSubtitles": 1}])"},
        {"number as mode", item + R"("streamingMode": 2}])"},
        {"tracks not an array", item + R"("audioTracks": {}}])"},
        {"track not an object", item + R"("audioTracks": ["audio_1"]}])"},
        {"track without id", item + R"("subtitleTracks": [{"label": "x"}]}])"},
        {"track index as float", item + R"("audioTracks": [{"id": "x", "streamIndex": 1.5}]}])"},
        {"size beyond 64 bits", item + R"("fileSizeBytes": 18446744073709551615}])"},
        {"duration beyond range", item + R"("durationMs": 9223372036854775807}])"},
        {"width beyond int", item + R"("width": 4294967296}])"},
    };
    // An older copy is already there, so the first case also shows that a copy is replaced by the
    // newer unreadable file.
    dir.writeFile("playlist.json.unreadable", "older copy");
    // The playlist file itself stays as it was after a failed load; only a later save replaces it.
    for (const auto& [name, content] : cases) {
        dir.writeFile("playlist.json", content);
        EXPECT_TRUE(load().empty()) << name;
        EXPECT_EQ(readAll(unreadableCopy()), content) << name;
        EXPECT_EQ(readAll(file()), content) << name;
    }

    // The next save replaces the playlist but leaves the copy alone.
    save(handWrittenItems());
    EXPECT_EQ(load(), handWrittenItems());
    // The copy still holds the content of the last case.
    EXPECT_EQ(readAll(unreadableCopy()), cases.back().second);
}

TEST_F(PlaylistRepositoryTest, CrashBetweenWriteAndRenameLeavesThePlaylistIntact) {
    save(handWrittenItems());
    // What an interrupted save leaves: a partly written temporary file beside the original.
    const std::string leftover = std::string(kHandWrittenPlaylist).substr(0, 100);
    // The name follows the pattern of a save's temporary file. It must not be mistaken for the
    // playlist, and a later save neither reuses nor removes it.
    dir.writeFile("playlist.json.tmp-Xy12Ab", leftover);

    EXPECT_EQ(load(), handWrittenItems());
    EXPECT_FALSE(pathExists(unreadableCopy()));

    // A shorter playlist than before, so that remains of the longer one would be noticed.
    save({handWrittenItems()[1]});
    EXPECT_EQ(load(), std::vector<MediaItem>{handWrittenItems()[1]});
    EXPECT_EQ(readAll(dir.join("playlist.json.tmp-Xy12Ab")), leftover);
}

// Writes beyond a size fail as on a full disk, for as long as the object lives.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &previous_);
        // Going beyond the limit raises SIGXFSZ, which ends the process by default. Ignoring it
        // turns the event into a failed write, so this has to be in place before the limit is set.
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. The hard one keeps its value, because an unprivileged
        // process could not raise it again in the destructor.
        const rlimit limit{bytes, previous_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        // The limit is lifted before the signal handler comes back; the other way round, a write
        // in between could end the process.
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }

  private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

TEST_F(PlaylistRepositoryTest, FullDiskDuringSaveKeepsThePreviousPlaylist) {
    save(handWrittenItems());
    // Fifty copies of one item, all with the same id. The load at the end expects every one of
    // them back, so equal ids are not merged.
    const std::vector<MediaItem> longer(50, handWrittenItems()[0]);
    {
        // The limit leaves room for the first playlist and 100 bytes more, so the longer one fails
        // part of the way through. It holds for the whole process, hence the block that ends it
        // before the checks.
        FileSizeLimit limit(std::string(kHandWrittenPlaylist).size() + 100);
        save(longer);
    }
    // The old bytes are intact and the unfinished temporary file has been removed.
    EXPECT_EQ(readAll(file()), kHandWrittenPlaylist);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"playlist.json"});

    // Once there is room again the same repository saves normally, so the failure left nothing
    // behind in it.
    save(longer);
    EXPECT_EQ(load(), longer);
}

TEST_F(PlaylistRepositoryTest, FailedSaveIsSilentAndKeepsWhatWasThere) {
    // The file's place is taken by a directory: the write cannot replace it.
    ASSERT_EQ(mkdir(file().c_str(), 0700), 0);
    // Shows afterwards that the directory was neither emptied nor replaced.
    dir.writeFile("playlist.json/inside", "kept");
    save(handWrittenItems());
    EXPECT_EQ(readAll(file() + "/inside"), "kept");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"playlist.json"});
    // A directory in the file's place loads as an empty playlist, like a missing file.
    EXPECT_TRUE(load().empty());

    // The directory's place is taken by a file: it cannot be created.
    dir.writeFile("not-a-directory", "x");
    // The parent is a regular file, so the directory below it cannot be made. Neither the save nor
    // the load may throw.
    const PlaylistRepository blocked(dir.join("not-a-directory/sub"));
    runUntilComplete(blocked.save(handWrittenItems()));
    EXPECT_TRUE(runUntilComplete(blocked.load()).empty());
}

TEST_F(PlaylistRepositoryTest, CreatesMissingDirectoriesWithTheirParents) {
    const PlaylistRepository nested(dir.join("a/b/c"));
    runUntilComplete(nested.save(handWrittenItems()));
    EXPECT_EQ(readAll(dir.join("a/b/c/playlist.json")), kHandWrittenPlaylist);
}

TEST_F(PlaylistRepositoryTest, DefaultsToTheApplicationSupportDirectory) {
    const char* previous = std::getenv("XDG_DATA_HOME");
    // Copied at once, because the pointer from getenv() may no longer be valid after the setenv()
    // below.
    const std::string saved = previous ? previous : "";
    // Points the default location into the scratch directory, so the test does not touch the real
    // playlist of whoever runs it. The repositories are built after this.
    setenv("XDG_DATA_HOME", dir.path().c_str(), 1);

    runUntilComplete(PlaylistRepository().save(handWrittenItems()));
    EXPECT_EQ(readAll(dir.join("net.quenlo.pelora/playlist.json")), kHandWrittenPlaylist);
    EXPECT_EQ(runUntilComplete(PlaylistRepository().load()), handWrittenItems());

    // Later tests in the same process must see the environment as it was, and a variable that was
    // not set is removed, not left empty. The checks above use EXPECT, so a failed one still gets
    // here.
    if (previous) {
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    } else {
        unsetenv("XDG_DATA_HOME");
    }
}

}  // namespace
}  // namespace pelora
