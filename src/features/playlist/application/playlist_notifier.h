#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/async/completer.h"
#include "core/async/task.h"
#include "core/async/throttle.h"
#include "core/registry/notifier.h"
#include "features/playlist/application/coalescing_writer.h"
#include "features/playlist/application/probe_queue.h"
#include "features/playlist/domain/media_item.h"
#include "features/playlist/domain/media_track.h"
#include "features/playlist/domain/playlist_state.h"
#include "features/streaming_engine/domain/probe_result.h"

namespace pelora {

class HlsPipelineManager;
class LocalHttpServer;
class PlaylistRepository;

// How many probes run at the same time unless told: one per processor but one, at least
// 2. The processor left keeps the window drawing: with a probe on every one, the loop
// was preempted for as long as a frame while thousands of files were added.
std::size_t defaultProbeConcurrency();

struct PlaylistOptions {
    // Most probes run at the same time; 0: defaultProbeConcurrency().
    std::size_t maxConcurrentProbes = 0;
    // Probe results that arrive within this time (one more such time per 1,000 items
    // listed) are published together and share one write of the playlist file (a result
    // not yet written is only probed again at the next start).
    std::chrono::milliseconds probeSaveDelay{500};
    // Longest stretch of one turn of the loop spent looking at files to add; a longer
    // addition goes on in the next turn.
    std::chrono::milliseconds addSlice{4};
};

// Holds the playlist: restores the stored one at start-up, adds video files with their
// subtitle side files, probes them in the background (a few at a time) and merges the
// results into the state current when they are published, several at a time, keeps the active item,
// and saves the items after every change of them. Every item's file is registered with the media
// server under the item's id while it is in the playlist.
class PlaylistNotifier : public Notifier<PlaylistState> {
  public:
    explicit PlaylistNotifier(PlaylistOptions options = {});
    ~PlaylistNotifier() override;

    // Adds the accepted video files that are not listed yet, in order; yields how many
    // were added. Waits for the restore first. selectOpened: the first of the given
    // files (new or already listed) becomes the active item.
    Task<int> addFilesFromPaths(std::vector<std::string> paths, bool selectOpened = false);

    // Makes the item with this id active; nothing when no item has it.
    void selectItem(const std::string& id);
    // The item after (before) the active one, made active; absent at either end or
    // without an active item, and then nothing changes.
    std::optional<MediaItem> selectNext();
    std::optional<MediaItem> selectPrevious();

    // Moves the item at oldIndex so that it ends at newIndex; nothing when either is out
    // of range or they are equal. Completes when saved.
    Task<void> reorder(int oldIndex, int newIndex);
    // Completes when saved; nothing when no item has this id.
    Task<void> removeItem(std::string id);
    Task<void> clear();
    void toggleAutoplay();

    // Track choices; each completes when saved. A track id that the item does not have
    // leaves the item unchanged.
    Task<void> selectAudioTrack(std::string itemId, std::string trackId);
    // trackId absent: subtitles off, burn-in off too.
    Task<void> selectSubtitleTrack(std::string itemId, std::optional<std::string> trackId);
    Task<void> setBurnInSubtitles(std::string itemId, bool burnIn);
    // Adds an ".srt", ".vtt", ".ass" or ".ssa" file as a subtitle track of the item and
    // selects it; completes at once, changing nothing, for another file or a missing one.
    Task<void> attachExternalSubtitle(std::string itemId, std::string path);

    // Completes once the stored playlist has been restored (successfully or not).
    Task<void> whenRestored() const;
    // Probes waiting for their turn or running, and results not merged yet.
    std::size_t pendingProbes() const {
        return probes_.queued() + probes_.running() + unmergedProbes_.size();
    }
    std::size_t runningProbes() const { return probes_.running(); }
    std::size_t maxConcurrentProbes() const { return probes_.maxConcurrent(); }

  protected:
    PlaylistState build() override;

  private:
    // A file given to addFilesFromPaths that is a video: its new item, or absent when it
    // was listed already when looked at.
    struct FileToAdd {
        std::string path;
        std::optional<MediaItem> item;
    };

    std::shared_ptr<PlaylistNotifier> self();
    Task<std::vector<FileToAdd>> _inspectFiles(std::vector<std::string> paths);
    static std::optional<MediaItem> _newItem(const std::string& path);
    std::vector<MediaItem> _publishAdditions(std::vector<FileToAdd> files, bool selectOpened);
    Task<void> _restorePersistedPlaylist();
    Task<void> doRestore();
    Task<void> _probeAndUpdateItem(std::string itemId, std::string path);
    void _mergeProbeResults();
    std::chrono::milliseconds _probeMergeWindow() const;
    void startProbe(const MediaItem& item);
    Task<void> waitForRestore();
    // Completes when saved; changes published in the same turn of the loop share one write.
    Task<void> saveNow();
    // Writes the items as they are now; nothing once the notifier is gone.
    static Task<void> writeItems(std::weak_ptr<PlaylistNotifier> weak);
    void replaceItem(const std::string& itemId,
                     const std::function<MediaItem(const MediaItem&)>& change);
    void onDisposed();

    std::shared_ptr<PlaylistRepository> _repository;
    std::shared_ptr<LocalHttpServer> server_;
    std::shared_ptr<HlsPipelineManager> pipeline_;

    std::chrono::milliseconds probeSaveDelay_;
    std::chrono::milliseconds addSlice_;
    // Completed once the latest addition is published.
    std::shared_ptr<Completer<void>> lastAddition_;
    ProbeQueue probes_;
    // Ids of the listed items, for the checks made once per probe.
    std::unordered_set<std::string> listedIds_;
    // Probe results by item id, merged and published together within probeSaveDelay.
    std::unordered_map<std::string, ProbeResult> unmergedProbes_;
    std::unique_ptr<Throttle> probeMerges_;
    // Probe results are written within probeSaveDelay.
    std::shared_ptr<CoalescingWriter> writer_;

    Completer<void> _restoreCompleter;
    bool disposed_ = false;
};

}  // namespace pelora
