/*
 * Turns file paths into playlist items, registers their files with the local server, probes them
 * in the background and writes the list through a coalescing writer. The coroutines that edit the
 * list first wait for the restore, then check disposed_, publish a new state and save. An addition
 * is inspected, published, saved and probed in that order, while probe results gather in
 * unmergedProbes_ and are merged in batches. The list may change while a coroutine is suspended,
 * so additions and merges look at it afresh when they publish. listedIds_ follows the published
 * ids, which lets a waiting probe tell whether its item is still there.
 */
#include "features/playlist/application/playlist_notifier.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/async/main_loop.h"
#include "core/async/outcome.h"
#include "core/storage/file_tree.h"
#include "core/utils/app_logger.h"
#include "core/utils/glib_string.h"
#include "features/playlist/application/media_file_names.h"
#include "features/playlist/application/playlist_providers.h"
#include "features/playlist/application/subtitle_side_files.h"
#include "features/streaming_engine/domain/streaming_mode_decider.h"

namespace pelora {
namespace {

const AppLogger kLogger("PlaylistNotifier");

// Matching is exact, so extensionOf() has to yield lower case without the dot for a file to be
// accepted.
constexpr std::array<std::string_view, 14> kVideoExtensions = {"mp4",  "m4v",  "mkv",  "avi", "mov",
                                                               "webm", "ts",   "m2ts", "wmv", "flv",
                                                               "mpg",  "mpeg", "3gp",  "ogv"};
// A new item with one of these starts as directPlay and one with another accepted extension as
// remux; this holds until StreamingModeDecider is asked.
constexpr std::array<std::string_view, 2> kDirectPlayExtensions = {"mp4", "m4v"};

template <std::size_t N>
bool isOneOf(const std::string& value, const std::array<std::string_view, N>& set) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

bool hasTrack(const std::vector<MediaTrack>& tracks, const std::string& id) {
    return std::any_of(tracks.begin(), tracks.end(),
                       [&](const MediaTrack& track) { return track.id == id; });
}

// Completes the completer when it goes out of scope, whichever way the scope ends.
class CompleteOnExit {
  public:
    explicit CompleteOnExit(std::shared_ptr<Completer<void>> completer)
        : completer_(std::move(completer)) {}
    // A copy would complete the shared completer at the end of its own scope, too early for the
    // original.
    CompleteOnExit(const CompleteOnExit&) = delete;
    CompleteOnExit& operator=(const CompleteOnExit&) = delete;
    ~CompleteOnExit() { complete(); }
    // May be called before the scope ends; the destructor then calls it again, so completing twice
    // has to be harmless.
    void complete() const { completer_->complete(); }

  private:
    std::shared_ptr<Completer<void>> completer_;
};

// The decision reads the item as passed, so new codecs or track choices must be copied into it
// first.
MediaItem withDecidedMode(const MediaItem& item) {
    return item.copyWith({.streamingMode = StreamingModeDecider::decide(item).mode});
}

// The probe's findings merged into the item as it is now: embedded subtitle tracks
// first, then the side files the item already has; the user's choices stay.
MediaItem mergeProbe(const MediaItem& item, const ProbeResult& probe) {
    std::vector<MediaTrack> subtitles = probe.subtitleTracks;
    // Tracks without an external path came from an earlier probe and are left out, since the new
    // result replaces them. Probing an item twice therefore does not double its embedded tracks.
    for (const auto& track : item.subtitleTracks) {
        if (track.externalFilePath) {
            subtitles.push_back(track);
        }
    }
    // An existing choice wins, then the track marked as default, then the first one. With tracks a
    // and b, b marked and nothing chosen, the result is b; without audio tracks the choice stays
    // absent.
    std::optional<std::string> audioChoice = item.selectedAudioTrackId;
    if (!audioChoice && !probe.audioTracks.empty()) {
        const auto marked = std::find_if(probe.audioTracks.begin(), probe.audioTracks.end(),
                                         [](const MediaTrack& track) { return track.isDefault; });
        audioChoice = marked != probe.audioTracks.end() ? marked->id : probe.audioTracks.front().id;
    }
    // The mode is decided last, on the merged copy, because the item passed in does not have the
    // probed codecs yet.
    return withDecidedMode(item.copyWith({.duration = probe.duration,
                                          .width = probe.width,
                                          .height = probe.height,
                                          .videoCodec = probe.videoCodec,
                                          .audioCodec = probe.primaryAudioCodec(),
                                          .audioTracks = probe.audioTracks,
                                          .subtitleTracks = std::move(subtitles),
                                          .selectedAudioTrackId = audioChoice}));
}

}  // namespace

// With 8 processors this gives 7; with 1 or 2 the subtraction leaves 0 or 1 and the lower bound
// makes it 2.
std::size_t defaultProbeConcurrency() {
    return std::max<std::size_t>(2, g_get_num_processors() - 1);
}

// The throttle and the writer are made in build() and not here: their callbacks need a weak
// pointer to this object, which does not exist before a shared_ptr owns it.
PlaylistNotifier::PlaylistNotifier(PlaylistOptions options)
    : probeSaveDelay_(options.probeSaveDelay),
      addSlice_(options.addSlice),
      probes_(options.maxConcurrentProbes != 0 ? options.maxConcurrentProbes
                                               : defaultProbeConcurrency()) {}

PlaylistNotifier::~PlaylistNotifier() {
    // Whoever still waits for the restore moves on.
    _restoreCompleter.complete();
}

// Coroutines keep this pointer in their frame, so the notifier outlives each suspension even when
// its other owners let go of it meanwhile.
std::shared_ptr<PlaylistNotifier> PlaylistNotifier::self() {
    return std::static_pointer_cast<PlaylistNotifier>(shared_from_this());
}

PlaylistState PlaylistNotifier::build() {
    _repository = ref().read(playlistRepositoryProvider);
    server_ = ref().read(localHttpServerProvider);
    pipeline_ = ref().read(hlsPipelineManagerProvider);
    // The callbacks below hold only this weak pointer. The notifier owns the throttle and the
    // writer, so a strong one would form a cycle and it would never be destroyed.
    std::weak_ptr<PlaylistNotifier> weak = weakSelf<PlaylistNotifier>();
    probeMerges_ = std::make_unique<Throttle>(probeSaveDelay_, [weak] {
        if (auto notifier = weak.lock()) {
            notifier->_mergeProbeResults();
        }
    });
    writer_ =
        std::make_shared<CoalescingWriter>(probeSaveDelay_, [weak] { return writeItems(weak); });
    ref().onDispose([weak] {
        if (auto notifier = weak.lock()) {
            notifier->onDisposed();
        }
    });
    // Posted and not run here, so that build() has returned the initial state before the restore
    // reads and replaces it.
    postToLoop([weak] {
        if (auto notifier = weak.lock()) {
            notifier->_restorePersistedPlaylist().detach();
        }
    });
    return PlaylistState{};
}

// The registry is going away: nothing is probed or written any more, and whoever waits
// for the restore or for a probe slot moves on.
void PlaylistNotifier::onDisposed() {
    // Results already in are kept; what was published last is what the next start
    // restores.
    _mergeProbeResults();
    probeMerges_->cancel();
    // Set only after the merge above, which throws its results away once this is true, and before
    // the waiters resume, so that they see it and stop.
    disposed_ = true;
    writer_->close();
    _restoreCompleter.complete();
    probes_.close();
}

Task<void> PlaylistNotifier::whenRestored() const {
    co_await _restoreCompleter.wait();
}

Task<void> PlaylistNotifier::waitForRestore() {
    // The completer is completed on disposal too, so the end of this wait does not prove a
    // restore: callers check disposed_ afterwards.
    if (!_restoreCompleter.isCompleted()) {
        co_await _restoreCompleter.wait();
    }
}

Task<void> PlaylistNotifier::_restorePersistedPlaylist() {
    auto self = this->self();
    // The failure is held back as a value so that the completer below is completed either way;
    // otherwise edits waiting for the restore would hang.
    const auto outcome = co_await outcomeOf(doRestore());
    if (!outcome.succeeded() && !disposed_ && state().isLoading) {
        // The panel must not wait for a restore that will never publish.
        setState(state().copyWith({.isLoading = false}));
    }
    _restoreCompleter.complete();
    // Passed on only now, when the loading flag is cleared and the waiters are released.
    if (!outcome.succeeded()) {
        std::rethrow_exception(outcome.failure);
    }
}

Task<void> PlaylistNotifier::doRestore() {
    if (disposed_) {
        co_return;
    }
    auto loaded = co_await _repository->load();
    // Disposal may have happened during the load; nothing may be registered or published after it.
    if (disposed_) {
        co_return;
    }
    std::vector<MediaItem> kept;
    std::unordered_set<std::string> ids;
    bool dropped = false;
    // The file is checked before the id is recorded. If two items share an id and the first one's
    // file is gone, the second is still kept.
    for (auto& item : loaded) {
        // A second item under an id already kept would share its server registration.
        if (!isRegularFile(item.filePath) || !ids.insert(item.id).second) {
            dropped = true;
            continue;
        }
        server_->registerMediaFile(item.id, item.filePath);
        kept.push_back(std::move(item));
    }
    // Must be filled before the probes start, because a probe that does not find its id here gives
    // its slot back unused.
    listedIds_ = std::move(ids);
    // The list is copied, not moved, as the loop at the end still needs it to start the probes.
    PlaylistStateChanges changes{.items = kept, .isLoading = false};
    if (!kept.empty()) {
        changes.activeItemId = kept.front().id;
    }
    setState(state().copyWith(std::move(changes)));
    // Written back at once so that the stored list no longer holds the dropped items.
    if (dropped) {
        co_await saveNow();
    }
    for (const auto& item : kept) {
        // Items that already have both values were probed in an earlier run and are not probed
        // again.
        if (!item.duration || !item.videoCodec) {
            startProbe(item);
        }
    }
}

Task<int> PlaylistNotifier::addFilesFromPaths(std::vector<std::string> paths, bool selectOpened) {
    auto self = this->self();
    co_await waitForRestore();
    if (disposed_) {
        co_return 0;
    }
    // One addition at a time, each published before the next one looks at the list, so
    // overlapping calls cannot both add the same file.
    auto previous = std::exchange(lastAddition_, std::make_shared<Completer<void>>());
    // Covers the early returns and exceptions below: without it, an addition that stops early
    // would leave the next one waiting forever.
    const CompleteOnExit published{lastAddition_};
    // Calls form a chain, each holding the completer of the one before. With A, B and C
    // overlapping, B waits for A and C for B, so they publish in the order in which they got here.
    if (previous && !previous->isCompleted()) {
        co_await previous->wait();
    }
    std::vector<FileToAdd> files = co_await _inspectFiles(std::move(paths));
    if (disposed_) {
        co_return 0;
    }
    std::vector<MediaItem> added = _publishAdditions(std::move(files), selectOpened);
    // Completed before the save, so the next addition waits for the published list but not for the
    // write or for the queuing of probes.
    published.complete();
    if (added.empty()) {
        co_return 0;
    }
    co_await saveNow();
    // Thousands of probes are queued over several turns, each turn starting a few.
    auto sliceStart = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < added.size(); ++i) {
        // The clock is read once per 32 items, first at index 31, so short additions never give up
        // their turn.
        if (i % 32 == 31 && std::chrono::steady_clock::now() - sliceStart > addSlice_) {
            co_await nextTurn();
            sliceStart = std::chrono::steady_clock::now();
        }
        startProbe(added[i]);
    }
    co_return static_cast<int>(added.size());
}

Task<std::vector<PlaylistNotifier::FileToAdd>> PlaylistNotifier::_inspectFiles(
    std::vector<std::string> paths) {
    auto self = this->self();
    // Grows with each new item, so a path given twice is turned into an item only once.
    std::unordered_set<std::string> seen;
    for (const auto& item : state().items) {
        seen.insert(item.filePath);
    }
    std::vector<FileToAdd> files;
    auto sliceStart = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // Thousands of files are looked at over several turns of the loop, so that it
        // keeps drawing meanwhile.
        if (i % 32 == 31 && std::chrono::steady_clock::now() - sliceStart > addSlice_) {
            co_await nextTurn();
            if (disposed_) {
                co_return files;
            }
            sliceStart = std::chrono::steady_clock::now();
        }
        const std::string& path = paths[i];
        const bool listed = seen.contains(path);
        if (!isRegularFile(path) || !isOneOf(extensionOf(path), kVideoExtensions)) {
            continue;
        }
        // Kept without an item, not skipped: the file may be the one to make active, or may have
        // left the list by the time of publication.
        if (listed) {
            files.push_back(FileToAdd{.path = path, .item = std::nullopt});
            continue;
        }
        // Absent when the size can no longer be read, for instance because the file vanished after
        // the check above.
        if (auto item = _newItem(path)) {
            // Registered here rather than all at once when published.
            server_->registerMediaFile(item->id, path);
            seen.insert(path);
            files.push_back(FileToAdd{.path = path, .item = std::move(item)});
        }
    }
    co_return files;
}

std::optional<MediaItem> PlaylistNotifier::_newItem(const std::string& path) {
    const auto size = regularFileSize(path);
    if (!size) {
        return std::nullopt;
    }
    // The id is random and not derived from the path. A file removed and added again is a new
    // item, and a late probe result for the old one cannot reach it.
    MediaItem item{
        .id = takeGlibString(g_uuid_string_random()),
        .filePath = path,
        .title = withoutExtension(fileNameOf(path)),
        .fileSizeBytes = *size,
        .streamingMode = isOneOf(extensionOf(path), kDirectPlayExtensions)
                             ? StreamingMode::directPlay
                             : StreamingMode::remux,
        .subtitleTracks = findSidecarSubtitles(path),
    };
    // The first side file found is selected from the start; mergeProbe() later leaves this choice
    // alone.
    if (!item.subtitleTracks.empty()) {
        item.selectedSubtitleTrackId = item.subtitleTracks.front().id;
    }
    return item;
}

// Adds the files not listed now to the list and publishes it; yields the items added.
// selectOpened: the first file, new or listed, becomes the active item.
std::vector<MediaItem> PlaylistNotifier::_publishAdditions(std::vector<FileToAdd> files,
                                                           bool selectOpened) {
    // This method does not suspend, so the list read here is still the current one when the new
    // state is published.
    const PlaylistState& current = state();
    std::unordered_map<std::string, std::string> listedIds;
    for (const auto& item : current.items) {
        listedIds.emplace(item.filePath, item.id);
    }
    std::vector<MediaItem> added;
    std::optional<std::string> target;
    for (auto& file : files) {
        if (const auto listed = listedIds.find(file.path); listed != listedIds.end()) {
            // The path is already in the list under another id, so the registration made during
            // inspection would belong to no item.
            if (file.item) {
                server_->unregisterMediaFile(file.item->id);
            }
            if (!target) {
                target = listed->second;
            }
            continue;
        }
        // Listed when looked at, removed since.
        if (!file.item) {
            file.item = _newItem(file.path);
            if (!file.item) {
                continue;
            }
            server_->registerMediaFile(file.item->id, file.path);
        }
        // Entered at once so that a repeated path meets its own first entry: for a, a, b the
        // second a is skipped and two items are added.
        listedIds.emplace(file.path, file.item->id);
        if (!target) {
            target = file.item->id;
        }
        added.push_back(std::move(*file.item));
    }

    if (added.empty()) {
        // Publishes only when the active item really changes. The items are the same, so there is
        // nothing to save.
        if (selectOpened && target && target != current.activeItemId) {
            setState(current.copyWith({.activeItemId = target}));
        }
        return added;
    }
    std::vector<MediaItem> items = current.items;
    items.insert(items.end(), added.begin(), added.end());
    // Without selectOpened the active item stays. If there is none, the first of the whole list is
    // taken, so adding two files to an empty list activates the first. This must be settled before
    // items is moved away below.
    if (!selectOpened || !target) {
        target = current.activeItemId ? current.activeItemId : items.front().id;
    }
    setState(current.copyWith({.items = std::move(items), .activeItemId = target}));
    // Has to be done before the caller starts the probes, which look their ids up here.
    for (const auto& item : added) {
        listedIds_.insert(item.id);
    }
    return added;
}

void PlaylistNotifier::selectItem(const std::string& id) {
    const auto& items = state().items;
    // The choice is published but not written: only the items are stored, and a restore makes the
    // first one active.
    if (std::any_of(items.begin(), items.end(), [&](const MediaItem& i) { return i.id == id; })) {
        setState(state().copyWith({.activeItemId = id}));
    }
}

std::optional<MediaItem> PlaylistNotifier::selectNext() {
    const auto& current = state();
    const int index = current.activeIndex();
    // The negative case is tested first because the cast would turn it into a huge number. With 3
    // items and index 2 active, 2 + 1 reaches the size and there is no next item.
    if (index < 0 || static_cast<std::size_t>(index) + 1 >= current.items.size()) {
        return std::nullopt;
    }
    MediaItem next = current.items[static_cast<std::size_t>(index) + 1];
    setState(current.copyWith({.activeItemId = next.id}));
    return next;
}

std::optional<MediaItem> PlaylistNotifier::selectPrevious() {
    const auto& current = state();
    const int index = current.activeIndex();
    // Covers both the first item and a missing active one.
    if (index <= 0) {
        return std::nullopt;
    }
    MediaItem previous = current.items[static_cast<std::size_t>(index) - 1];
    setState(current.copyWith({.activeItemId = previous.id}));
    return previous;
}

Task<void> PlaylistNotifier::reorder(int oldIndex, int newIndex) {
    auto self = this->self();
    co_await waitForRestore();
    // Read after the wait, so both indexes refer to the restored list and are checked against its
    // length.
    std::vector<MediaItem> items = state().items;
    const int count = static_cast<int>(items.size());
    if (disposed_ || oldIndex == newIndex || oldIndex < 0 || newIndex < 0 || oldIndex >= count ||
        newIndex >= count) {
        co_return;
    }
    MediaItem moved = std::move(items[static_cast<std::size_t>(oldIndex)]);
    items.erase(items.begin() + oldIndex);
    // newIndex counts in the list without the moved item. Moving 0 to 2 in A, B, C, D leaves B, C,
    // D and then gives B, C, A, D, with A at index 2.
    items.insert(items.begin() + newIndex, std::move(moved));
    setState(state().copyWith({.items = std::move(items)}));
    co_await saveNow();
}

Task<void> PlaylistNotifier::removeItem(std::string id) {
    auto self = this->self();
    co_await waitForRestore();
    if (disposed_) {
        co_return;
    }
    std::vector<MediaItem> items = state().items;
    const auto found =
        std::find_if(items.begin(), items.end(), [&](const MediaItem& i) { return i.id == id; });
    if (found == items.end()) {
        co_return;
    }
    // Taken before the erase, which invalidates the iterator.
    const auto position = static_cast<std::size_t>(found - items.begin());
    server_->unregisterMediaFile(id);
    items.erase(found);
    listedIds_.erase(id);
    PlaylistStateChanges changes;
    if (state().activeItemId == id) {
        if (items.empty()) {
            changes.clearActiveItem = true;
        } else {
            // The item that moved into the gap becomes active, or the new last one if the end was
            // removed: position 2 of 3 leaves 2 items, and min(2, 1) picks index 1.
            changes.activeItemId = items[std::min(position, items.size() - 1)].id;
        }
    }
    changes.items = std::move(items);
    setState(state().copyWith(std::move(changes)));
    co_await saveNow();
}

Task<void> PlaylistNotifier::clear() {
    auto self = this->self();
    co_await waitForRestore();
    if (disposed_) {
        co_return;
    }
    // Done while the state still lists the items, as their ids are taken from it.
    for (const auto& item : state().items) {
        server_->unregisterMediaFile(item.id);
    }
    setState(state().copyWith({.items = std::vector<MediaItem>{}, .clearActiveItem = true}));
    listedIds_.clear();
    co_await saveNow();
}

void PlaylistNotifier::toggleAutoplay() {
    // Published only; the writer stores the items and not this flag.
    setState(state().copyWith({.autoplay = !state().autoplay}));
}

Task<void> PlaylistNotifier::selectAudioTrack(std::string itemId, std::string trackId) {
    auto self = this->self();
    co_await waitForRestore();
    if (disposed_) {
        co_return;
    }
    // The track is checked against the item as it is after the wait. The mode is decided again
    // because another audio track may need another one.
    const auto change = [&trackId](const MediaItem& item) {
        if (!hasTrack(item.audioTracks, trackId)) {
            return item;
        }
        return withDecidedMode(item.copyWith({.selectedAudioTrackId = trackId}));
    };
    replaceItem(itemId, change);
    co_await saveNow();
}

Task<void> PlaylistNotifier::selectSubtitleTrack(std::string itemId,
                                                 std::optional<std::string> trackId) {
    auto self = this->self();
    co_await waitForRestore();
    if (disposed_) {
        co_return;
    }
    const auto change = [&trackId](const MediaItem& item) {
        // Clearing needs its own flag, since a field left absent in the changes means that the old
        // value stays.
        if (!trackId) {
            return withDecidedMode(
                item.copyWith({.burnInSubtitles = false, .clearSelectedSubtitleTrack = true}));
        }
        if (!hasTrack(item.subtitleTracks, *trackId)) {
            return item;
        }
        return withDecidedMode(item.copyWith({.selectedSubtitleTrackId = trackId}));
    };
    replaceItem(itemId, change);
    co_await saveNow();
}

Task<void> PlaylistNotifier::setBurnInSubtitles(std::string itemId, bool burnIn) {
    auto self = this->self();
    co_await waitForRestore();
    if (disposed_) {
        co_return;
    }
    const auto change = [burnIn](const MediaItem& item) {
        return withDecidedMode(item.copyWith({.burnInSubtitles = burnIn}));
    };
    replaceItem(itemId, change);
    co_await saveNow();
}

Task<void> PlaylistNotifier::attachExternalSubtitle(std::string itemId, std::string path) {
    auto self = this->self();
    // Both file checks come before the wait, so an unusable path ends the call without waiting for
    // the restore.
    if (!isRegularFile(path)) {
        co_return;
    }
    const std::string extension = extensionOf(path);
    if (!isSubtitleFileExtension(extension)) {
        co_return;
    }
    co_await waitForRestore();
    if (disposed_) {
        co_return;
    }
    const MediaTrack track = subtitleFileTrack(path, extension, false);
    const auto change = [&track](const MediaItem& item) {
        std::vector<MediaTrack> subtitles = item.subtitleTracks;
        subtitles.push_back(track);
        return item.copyWith(
            {.subtitleTracks = std::move(subtitles), .selectedSubtitleTrackId = track.id});
    };
    replaceItem(itemId, change);
    co_await saveNow();
}

// Publishes the items with the one whose id is given changed; the others stay as they
// are, and an unknown id republishes the list unchanged.
void PlaylistNotifier::replaceItem(const std::string& itemId,
                                   const std::function<MediaItem(const MediaItem&)>& change) {
    std::vector<MediaItem> items = state().items;
    for (auto& item : items) {
        if (item.id == itemId) {
            item = change(item);
        }
    }
    setState(state().copyWith({.items = std::move(items)}));
}

Task<void> PlaylistNotifier::saveNow() {
    auto self = this->self();
    co_await writer_->save();
}

Task<void> PlaylistNotifier::writeItems(std::weak_ptr<PlaylistNotifier> weak) {
    // The strong pointer is held until the write ends. The items are read when the write begins,
    // not when it was requested, so one write covers the changes published until then.
    auto notifier = weak.lock();
    if (!notifier) {
        co_return;
    }
    co_await notifier->_repository->save(notifier->state().items);
}

void PlaylistNotifier::startProbe(const MediaItem& item) {
    if (!disposed_) {
        // The id and path are copied into the coroutine, because the item passed in may be gone
        // before the probe gets its slot.
        _probeAndUpdateItem(item.id, item.filePath).detach();
    }
}

Task<void> PlaylistNotifier::_probeAndUpdateItem(std::string itemId, std::string path) {
    auto self = this->self();
    // When acquire() yields false no slot is held, so this return must not call release().
    if (disposed_ || !co_await probes_.acquire()) {
        co_return;
    }
    // An item removed while its probe waited is not probed at all.
    if (disposed_ || !listedIds_.contains(itemId)) {
        // The slot was granted, so it has to be given back here or the number of usable slots
        // would shrink for good.
        probes_.release();
        co_return;
    }
    auto outcome = co_await outcomeOf(pipeline_->probeFile(path));
    // Reached after a failed probe as well, since outcomeOf() captures the exception; a slot is
    // therefore not lost to a broken file.
    probes_.release();
    if (!outcome.succeeded()) {
        kLogger.error("Analyse impossible de " + path, outcome.failure);
    } else if (*outcome.value && !disposed_) {
        unmergedProbes_.insert_or_assign(itemId, std::move(**outcome.value));
    }
    // Checked whatever this probe brought: if the last one of a run fails, the results gathered
    // before it must still be merged.
    if (unmergedProbes_.empty()) {
        co_return;
    }
    // Results are merged together, once per window; the last one of a run of probes does
    // not wait.
    probeMerges_->setWindow(_probeMergeWindow());
    // While a slot is being passed on, running() still counts it, so a probe with successors is
    // not taken for the last one.
    if (probes_.running() == 0 && probes_.queued() == 0) {
        probeMerges_->requestNow();
    } else {
        probeMerges_->request();
    }
}

// Merges the results gathered so far into the state as it is now, in one pass and one
// publication: a removed item stays removed, and choices made while a probe ran are kept.
void PlaylistNotifier::_mergeProbeResults() {
    if (unmergedProbes_.empty() || disposed_) {
        unmergedProbes_.clear();
        return;
    }
    // Emptied before the publication, so that pendingProbes() no longer counts these results when
    // the new state appears.
    auto results = std::exchange(unmergedProbes_, {});
    std::vector<MediaItem> items = state().items;
    // Stays false when every result belongs to an item removed meanwhile; then nothing is
    // published or written.
    bool merged = false;
    for (auto& item : items) {
        if (const auto found = results.find(item.id); found != results.end()) {
            item = mergeProbe(item, found->second);
            merged = true;
        }
    }
    if (!merged) {
        return;
    }
    setState(state().copyWith({.items = std::move(items)}));
    // Writing uses the same window as merging, set again each time because the list may have grown
    // or shrunk.
    writer_->setDelay(_probeMergeWindow());
    writer_->saveSoon();
}

// Publishing and writing cost time in proportion to the length of the list; the window
// grows with it so that what each result costs stays the same however long the list.
std::chrono::milliseconds PlaylistNotifier::_probeMergeWindow() const {
    // The division drops the remainder. With a delay of 500 ms, 1,999 items give a factor of 1 and
    // 500 ms, while 3,500 items give 3 and 1,500 ms.
    constexpr std::size_t kItemsPerWindow = 1000;
    return probeSaveDelay_ *
           static_cast<int>(std::max<std::size_t>(1, state().items.size() / kItemsPerWindow));
}

}  // namespace pelora
