#include "features/playlist/application/playlist_notifier.h"

#include <glib.h>

#include <algorithm>

#include "features/playlist/application/playlist_providers.h"

namespace pelora {

PlaylistNotifier::PlaylistNotifier(PlaylistOptions options)
    : maxConcurrentProbes_(options.maxConcurrentProbes != 0
                               ? options.maxConcurrentProbes
                               : std::max<std::size_t>(2, g_get_num_processors())) {}

PlaylistState PlaylistNotifier::build() {
    _restoreCompleter.complete();
    return PlaylistState{};
}

Task<int> PlaylistNotifier::addFilesFromPaths(std::vector<std::string>, bool) {
    co_return 0;
}
void PlaylistNotifier::selectItem(const std::string&) {}
std::optional<MediaItem> PlaylistNotifier::selectNext() {
    return std::nullopt;
}
std::optional<MediaItem> PlaylistNotifier::selectPrevious() {
    return std::nullopt;
}
Task<void> PlaylistNotifier::reorder(int, int) {
    co_return;
}
Task<void> PlaylistNotifier::removeItem(std::string) {
    co_return;
}
Task<void> PlaylistNotifier::clear() {
    co_return;
}
void PlaylistNotifier::toggleAutoplay() {}
Task<void> PlaylistNotifier::selectAudioTrack(std::string, std::string) {
    co_return;
}
Task<void> PlaylistNotifier::selectSubtitleTrack(std::string, std::optional<std::string>) {
    co_return;
}
Task<void> PlaylistNotifier::setBurnInSubtitles(std::string, bool) {
    co_return;
}
Task<void> PlaylistNotifier::attachExternalSubtitle(std::string, std::string) {
    co_return;
}
Task<void> PlaylistNotifier::whenRestored() const {
    co_await _restoreCompleter.wait();
}
std::vector<MediaTrack> PlaylistNotifier::_findSidecarSubtitles(const std::string&) {
    return {};
}

}  // namespace pelora
