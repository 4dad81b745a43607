#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/task.h"
#include "features/playlist/domain/media_item.h"

namespace pelora {

// Stores the playlist's items in "playlist.json" and reads them back at start-up.
// Every call resolves the file again; a save only remembers the text of what it wrote, to
// reuse it for the items unchanged at the next save.
//
// A save never leaves a partly written file: it replaces the file atomically. A file
// that exists but cannot be read as a playlist is copied to "playlist.json.unreadable"
// (replacing an older copy) before load returns, so the next save cannot destroy it.
class PlaylistRepository {
  public:
    static constexpr const char* kFileName = "playlist.json";
    static constexpr const char* kUnreadableSuffix = ".unreadable";

    // directory empty: the application-support directory.
    explicit PlaylistRepository(std::string directory = {});

    // The stored items in file order; empty when the file is missing, empty, not JSON,
    // not an array of items or of the wrong types anywhere. Never fails.
    Task<std::vector<MediaItem>> load() const;
    // Writes the items as a two-space indented JSON array. Never fails: a failure to
    // create the directory or to write leaves the previous file as it was.
    Task<void> save(std::vector<MediaItem> items) const;

    struct WrittenElements;

  private:
    // The file in the directory, creating the directory with its parents when missing.
    std::optional<std::string> resolveStorageFile() const;

    std::string directory_;
    // What the last successful save wrote; absent before it.
    mutable std::shared_ptr<const WrittenElements> written_;
};

}  // namespace pelora
