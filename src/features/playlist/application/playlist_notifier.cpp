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

constexpr std::array<std::string_view, 14> kVideoExtensions = {"mp4",  "m4v",  "mkv",  "avi", "mov",
                                                               "webm", "ts",   "m2ts", "wmv", "flv",
                                                               "mpg",  "mpeg", "3gp",  "ogv"};
constexpr std::array<std::string_view, 2> kDirectPlayExtensions = {"mp4", "m4v"};

template <std::size_t N>
bool isOneOf(const std::string& value, const std::array<std::string_view, N>& set) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

bool hasTrack(const std::vector<MediaTrack>& tracks, const std::string& id) {
    return std::any_of(tracks.begin(), tracks.end(),
                       [&](const MediaTrack& track) { return track.id == id; });
}

MediaItem withDecidedMode(const MediaItem& item) {
    return item.copyWith({.streamingMode = StreamingModeDecider::decide(item).mode});
}

// The probe's findings merged into the item as it is now: embedded subtitle tracks
// first, then the side files the item already has; the user's choices stay.
MediaItem mergeProbe(const MediaItem& item, const ProbeResult& probe) {
    std::vector<MediaTrack> subtitles = probe.subtitleTracks;
    for (const auto& track : item.subtitleTracks) {
        if (track.externalFilePath) {
            subtitles.push_back(track);
        }
    }
    std::optional<std::string> audioChoice = item.selectedAudioTrackId;
    if (!audioChoice && !probe.audioTracks.empty()) {
        const auto marked = std::find_if(probe.audioTracks.begin(), probe.audioTracks.end(),
                                         [](const MediaTrack& track) { return track.isDefault; });
        audioChoice = marked != probe.audioTracks.end() ? marked->id : probe.audioTracks.front().id;
    }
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

PlaylistNotifier::PlaylistNotifier(PlaylistOptions options)
    : probeSaveDelay_(options.probeSaveDelay),
      probes_(options.maxConcurrentProbes != 0 ? options.maxConcurrentProbes
                                               : std::max<std::size_t>(2, g_get_num_processors())) {
}

PlaylistNotifier::~PlaylistNotifier() {
    // Whoever still waits for the restore moves on.
    _restoreCompleter.complete();
}

std::shared_ptr<PlaylistNotifier> PlaylistNotifier::self() {
    return std::static_pointer_cast<PlaylistNotifier>(shared_from_this());
}

PlaylistState PlaylistNotifier::build() {
    _repository = ref().read(playlistRepositoryProvider);
    server_ = ref().read(localHttpServerProvider);
    pipeline_ = ref().read(hlsPipelineManagerProvider);
    std::weak_ptr<PlaylistNotifier> weak = weakSelf<PlaylistNotifier>();
    writer_ =
        std::make_shared<CoalescingWriter>(probeSaveDelay_, [weak] { return _writeItems(weak); });
    ref().onDispose([weak] {
        if (auto notifier = weak.lock()) {
            notifier->onDisposed();
        }
    });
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
    disposed_ = true;
    // What was published last is what the next start restores.
    writer_->close();
    _restoreCompleter.complete();
    probes_.close();
}

Task<void> PlaylistNotifier::whenRestored() const {
    co_await _restoreCompleter.wait();
}

Task<void> PlaylistNotifier::_waitForRestore() {
    if (!_restoreCompleter.isCompleted()) {
        co_await _restoreCompleter.wait();
    }
}

Task<void> PlaylistNotifier::_restorePersistedPlaylist() {
    auto self = this->self();
    const auto outcome = co_await outcomeOf(_doRestore());
    if (!outcome.succeeded() && !disposed_ && state().isLoading) {
        // The panel must not wait for a restore that will never publish.
        setState(state().copyWith({.isLoading = false}));
    }
    _restoreCompleter.complete();
    if (!outcome.succeeded()) {
        std::rethrow_exception(outcome.failure);
    }
}

Task<void> PlaylistNotifier::_doRestore() {
    if (disposed_) {
        co_return;
    }
    auto loaded = co_await _repository->load();
    if (disposed_) {
        co_return;
    }
    std::vector<MediaItem> kept;
    std::unordered_set<std::string> ids;
    bool dropped = false;
    for (auto& item : loaded) {
        // A second item under an id already kept would share its server registration.
        if (!isRegularFile(item.filePath) || !ids.insert(item.id).second) {
            dropped = true;
            continue;
        }
        server_->registerMediaFile(item.id, item.filePath);
        kept.push_back(std::move(item));
    }
    PlaylistStateChanges changes{.items = kept, .isLoading = false};
    if (!kept.empty()) {
        changes.activeItemId = kept.front().id;
    }
    setState(state().copyWith(changes));
    if (dropped) {
        co_await _save();
    }
    for (const auto& item : kept) {
        if (!item.duration || !item.videoCodec) {
            _startProbe(item);
        }
    }
}

Task<int> PlaylistNotifier::addFilesFromPaths(std::vector<std::string> paths, bool selectOpened) {
    auto self = this->self();
    co_await _waitForRestore();
    if (disposed_) {
        co_return 0;
    }
    // From here to the publication nothing waits, so overlapping calls cannot both add
    // the same file.
    const auto& current = state();
    std::unordered_set<std::string> known;
    for (const auto& item : current.items) {
        known.insert(item.filePath);
    }
    std::vector<MediaItem> added;
    std::optional<std::string> target;
    for (const auto& path : paths) {
        if (!isRegularFile(path)) {
            continue;
        }
        const std::string extension = extensionOf(path);
        if (!isOneOf(extension, kVideoExtensions)) {
            continue;
        }
        if (known.contains(path)) {
            if (!target) {
                const auto listed =
                    std::find_if(current.items.begin(), current.items.end(),
                                 [&](const MediaItem& item) { return item.filePath == path; });
                if (listed != current.items.end()) {
                    target = listed->id;
                }
            }
            continue;
        }
        const auto size = regularFileSize(path);
        if (!size) {
            continue;
        }
        MediaItem item{
            .id = takeGlibString(g_uuid_string_random()),
            .filePath = path,
            .title = withoutExtension(fileNameOf(path)),
            .fileSizeBytes = *size,
            .streamingMode = isOneOf(extension, kDirectPlayExtensions) ? StreamingMode::directPlay
                                                                       : StreamingMode::remux,
            .subtitleTracks = findSidecarSubtitles(path),
        };
        if (!item.subtitleTracks.empty()) {
            item.selectedSubtitleTrackId = item.subtitleTracks.front().id;
        }
        server_->registerMediaFile(item.id, path);
        known.insert(path);
        if (!target) {
            target = item.id;
        }
        added.push_back(std::move(item));
    }

    if (added.empty()) {
        if (selectOpened && target && target != current.activeItemId) {
            setState(current.copyWith({.activeItemId = target}));
        }
        co_return 0;
    }
    std::vector<MediaItem> items = current.items;
    items.insert(items.end(), added.begin(), added.end());
    if (!selectOpened || !target) {
        target = current.activeItemId ? current.activeItemId : items.front().id;
    }
    setState(current.copyWith({.items = std::move(items), .activeItemId = target}));
    co_await _save();
    for (const auto& item : added) {
        _startProbe(item);
    }
    co_return static_cast<int>(added.size());
}

void PlaylistNotifier::selectItem(const std::string& id) {
    const auto& items = state().items;
    if (std::any_of(items.begin(), items.end(), [&](const MediaItem& i) { return i.id == id; })) {
        setState(state().copyWith({.activeItemId = id}));
    }
}

std::optional<MediaItem> PlaylistNotifier::selectNext() {
    const auto& current = state();
    const int index = current.activeIndex();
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
    if (index <= 0) {
        return std::nullopt;
    }
    MediaItem previous = current.items[static_cast<std::size_t>(index) - 1];
    setState(current.copyWith({.activeItemId = previous.id}));
    return previous;
}

Task<void> PlaylistNotifier::reorder(int oldIndex, int newIndex) {
    auto self = this->self();
    co_await _waitForRestore();
    std::vector<MediaItem> items = state().items;
    const int count = static_cast<int>(items.size());
    if (disposed_ || oldIndex == newIndex || oldIndex < 0 || newIndex < 0 || oldIndex >= count ||
        newIndex >= count) {
        co_return;
    }
    MediaItem moved = std::move(items[static_cast<std::size_t>(oldIndex)]);
    items.erase(items.begin() + oldIndex);
    items.insert(items.begin() + newIndex, std::move(moved));
    setState(state().copyWith({.items = std::move(items)}));
    co_await _save();
}

Task<void> PlaylistNotifier::removeItem(std::string id) {
    auto self = this->self();
    co_await _waitForRestore();
    if (disposed_) {
        co_return;
    }
    std::vector<MediaItem> items = state().items;
    const auto found =
        std::find_if(items.begin(), items.end(), [&](const MediaItem& i) { return i.id == id; });
    if (found == items.end()) {
        co_return;
    }
    const auto position = static_cast<std::size_t>(found - items.begin());
    server_->unregisterMediaFile(id);
    items.erase(found);
    PlaylistStateChanges changes;
    if (state().activeItemId == id) {
        if (items.empty()) {
            changes.clearActiveItem = true;
        } else {
            changes.activeItemId = items[std::min(position, items.size() - 1)].id;
        }
    }
    changes.items = std::move(items);
    setState(state().copyWith(changes));
    co_await _save();
}

Task<void> PlaylistNotifier::clear() {
    auto self = this->self();
    co_await _waitForRestore();
    if (disposed_) {
        co_return;
    }
    for (const auto& item : state().items) {
        server_->unregisterMediaFile(item.id);
    }
    setState(state().copyWith({.items = std::vector<MediaItem>{}, .clearActiveItem = true}));
    co_await _save();
}

void PlaylistNotifier::toggleAutoplay() {
    setState(state().copyWith({.autoplay = !state().autoplay}));
}

Task<void> PlaylistNotifier::selectAudioTrack(std::string itemId, std::string trackId) {
    auto self = this->self();
    co_await _waitForRestore();
    if (disposed_) {
        co_return;
    }
    const auto change = [&trackId](const MediaItem& item) {
        if (!hasTrack(item.audioTracks, trackId)) {
            return item;
        }
        return withDecidedMode(item.copyWith({.selectedAudioTrackId = trackId}));
    };
    _replaceItem(itemId, change);
    co_await _save();
}

Task<void> PlaylistNotifier::selectSubtitleTrack(std::string itemId,
                                                 std::optional<std::string> trackId) {
    auto self = this->self();
    co_await _waitForRestore();
    if (disposed_) {
        co_return;
    }
    const auto change = [&trackId](const MediaItem& item) {
        if (!trackId) {
            return withDecidedMode(
                item.copyWith({.burnInSubtitles = false, .clearSelectedSubtitleTrack = true}));
        }
        if (!hasTrack(item.subtitleTracks, *trackId)) {
            return item;
        }
        return withDecidedMode(item.copyWith({.selectedSubtitleTrackId = trackId}));
    };
    _replaceItem(itemId, change);
    co_await _save();
}

Task<void> PlaylistNotifier::setBurnInSubtitles(std::string itemId, bool burnIn) {
    auto self = this->self();
    co_await _waitForRestore();
    if (disposed_) {
        co_return;
    }
    const auto change = [burnIn](const MediaItem& item) {
        return withDecidedMode(item.copyWith({.burnInSubtitles = burnIn}));
    };
    _replaceItem(itemId, change);
    co_await _save();
}

Task<void> PlaylistNotifier::attachExternalSubtitle(std::string itemId, std::string path) {
    auto self = this->self();
    if (!isRegularFile(path)) {
        co_return;
    }
    const std::string extension = extensionOf(path);
    if (!isSubtitleFileExtension(extension)) {
        co_return;
    }
    co_await _waitForRestore();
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
    _replaceItem(itemId, change);
    co_await _save();
}

// Publishes the items with the one whose id is given changed; the others stay as they
// are, and an unknown id republishes the list unchanged.
void PlaylistNotifier::_replaceItem(const std::string& itemId,
                                    const std::function<MediaItem(const MediaItem&)>& change) {
    std::vector<MediaItem> items = state().items;
    for (auto& item : items) {
        if (item.id == itemId) {
            item = change(item);
        }
    }
    setState(state().copyWith({.items = std::move(items)}));
}

Task<void> PlaylistNotifier::_save() {
    auto self = this->self();
    co_await writer_->save();
}

Task<void> PlaylistNotifier::_writeItems(std::weak_ptr<PlaylistNotifier> weak) {
    auto notifier = weak.lock();
    if (!notifier) {
        co_return;
    }
    co_await notifier->_repository->save(notifier->state().items);
}

void PlaylistNotifier::_startProbe(const MediaItem& item) {
    if (!disposed_) {
        _probeAndUpdateItem(item.id, item.filePath).detach();
    }
}

Task<void> PlaylistNotifier::_probeAndUpdateItem(std::string itemId, std::string path) {
    auto self = this->self();
    if (disposed_ || !co_await probes_.acquire()) {
        co_return;
    }
    const auto listed = [&] {
        const auto& items = state().items;
        return std::any_of(items.begin(), items.end(),
                           [&](const MediaItem& item) { return item.id == itemId; });
    };
    // An item removed while its probe waited is not probed at all.
    if (disposed_ || !listed()) {
        probes_.release();
        co_return;
    }
    auto outcome = co_await outcomeOf(pipeline_->probeFile(path));
    probes_.release();
    if (!outcome.succeeded()) {
        kLogger.error("Analyse impossible de " + path, outcome.failure);
        co_return;
    }
    const std::optional<ProbeResult>& probe = *outcome.value;
    if (!probe || disposed_) {
        co_return;
    }
    // Merged into the state as it is now: a removed item stays removed, and choices made
    // while the probe ran are kept.
    std::vector<MediaItem> items = state().items;
    bool merged = false;
    for (auto& item : items) {
        if (item.id == itemId) {
            item = mergeProbe(item, *probe);
            merged = true;
        }
    }
    if (!merged) {
        co_return;
    }
    setState(state().copyWith({.items = std::move(items)}));
    writer_->saveSoon();
}

}  // namespace pelora
