// Time to save and to load a playlist of 1,000 probed items with their tracks.

#include <benchmark/benchmark.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <string>
#include <vector>

#include "core/async/main_loop.h"
#include "core/utils/glib_string.h"
#include "features/playlist/data/playlist_repository.h"

namespace {

using pelora::MediaItem;
using pelora::MediaTrack;
using pelora::MediaTrackType;

// The items depend on nothing but count, so each run saves and loads the same content. The
// accented letters take more than one byte in UTF-8, which makes the text less simple than plain
// ASCII.
std::vector<MediaItem> playlistOf(int count) {
    std::vector<MediaItem> items;
    items.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        // The number is padded to 12 digits, so all ids are distinct and equally long: 7 becomes
        // eleven zeros and a 7. An int never has more than 10 digits here, so the subtraction
        // cannot wrap around.
        MediaItem item{.id = "6f1c2a9e-4b0d-4c8e-9a51-" + std::string(12 - n.size(), '0') + n,
                       .filePath = "/home/ana/Vidéos/Série/Épisode " + n + ".mkv",
                       .title = "Épisode " + n,
                       .fileSizeBytes = 734003200 + i};
        item.duration = std::chrono::milliseconds(2'700'000 + i);
        item.width = 1920;
        item.height = 1080;
        item.videoCodec = "h264";
        item.audioCodec = "ac3";
        item.streamingMode = pelora::StreamingMode::remux;
        item.audioTracks = {MediaTrack{.id = "audio_1",
                                       .type = MediaTrackType::audio,
                                       .label = "Français (5.1)",
                                       .language = "fra",
                                       .codec = "ac3",
                                       .streamIndex = 1,
                                       .isDefault = true},
                            MediaTrack{.id = "audio_2",
                                       .type = MediaTrackType::audio,
                                       .label = "Anglais",
                                       .language = "eng",
                                       .codec = "aac",
                                       .streamIndex = 2}};
        // One track of each kind: the first is found by its stream index within the video, the
        // second by the path of a separate file.
        item.subtitleTracks = {
            MediaTrack{.id = "sub_3",
                       .type = MediaTrackType::subtitle,
                       .label = "Français",
                       .language = "fre",
                       .codec = "subrip",
                       .streamIndex = 3},
            MediaTrack{.id = "b3d4e5f6-0718-4a2b-9c3d-4e5f60718293",
                       .type = MediaTrackType::subtitle,
                       .label = "Épisode " + n + ".srt",
                       .codec = "srt",
                       .externalFilePath = "/home/ana/Vidéos/Série/Épisode " + n + ".srt"}};
        // Has to be the id of one of the audio tracks above.
        item.selectedAudioTrackId = "audio_1";
        items.push_back(std::move(item));
    }
    return items;
}

struct ScratchDirectory {
    ScratchDirectory() {
        path = pelora::takeGlibString(g_dir_make_tmp("pelora-bench-XXXXXX", nullptr));
    }
    ~ScratchDirectory() {
        // g_rmdir removes only an empty directory, so the saved file has to go first.
        g_remove((path + "/playlist.json").c_str());
        g_rmdir(path.c_str());
    }
    std::string path;
};

// The items are made before the loop, so only saving is timed. The directory is declared before
// the repository and therefore outlives it.
void BM_SavePlaylist(benchmark::State& state) {
    ScratchDirectory dir;
    const pelora::PlaylistRepository repository(dir.path);
    const auto items = playlistOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Runs the main loop until the save has finished, so its asynchronous part is in the time
        // too.
        pelora::runUntilComplete(repository.save(items));
    }
    // Gives a rate per item rather than per playlist: 50 iterations of 1,000 items count as
    // 50,000.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_LoadPlaylist(benchmark::State& state) {
    ScratchDirectory dir;
    const pelora::PlaylistRepository repository(dir.path);
    // Saved once, outside the timed loop, so that every iteration reads the same file.
    pelora::runUntilComplete(repository.save(playlistOf(static_cast<int>(state.range(0)))));
    for (auto _ : state) {
        auto items = pelora::runUntilComplete(repository.load());
        // A load that returned too few items would look fast, so the count is checked. After
        // SkipWithError the loop has to be left by hand.
        if (items.size() != static_cast<std::size_t>(state.range(0))) {
            state.SkipWithError("the playlist did not read back");
            break;
        }
        // Keeps the compiler from dropping a result that nothing else uses.
        benchmark::DoNotOptimize(items);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    // The size is read while the scratch directory still exists; if that fails, the counter is
    // simply left out.
    GStatBuf st{};
    if (g_stat((dir.path + "/playlist.json").c_str(), &st) == 0) {
        state.counters["file_bytes"] = static_cast<double>(st.st_size);
    }
}

// The argument is what state.range(0) returns, the number of items.
BENCHMARK(BM_SavePlaylist)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadPlaylist)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
