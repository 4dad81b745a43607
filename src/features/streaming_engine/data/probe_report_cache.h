#pragma once

#include <optional>
#include <string>

#include "core/storage/file_version.h"

namespace pelora {

// Keeps ffprobe's reports on media files across runs, one small JSON file per media file
// in one directory, so that casting or adding a file probed before starts without
// running ffprobe. An entry holds for one state of the file (its size and modification
// time) as reported by one ffprobe program (its path, size and modification time); a
// missing, stale, unreadable or damaged entry reads as nothing and is replaced at the
// next store.
class ProbeReportCache {
  public:
    explicit ProbeReportCache(std::string directory);

    // "probe_reports" in the application's directory of the user's cache (XDG_CACHE_HOME,
    // else ~/.cache).
    static std::string standardDirectory();

    const std::string& directory() const { return directory_; }
    // The report kept for mediaPath in the state `version`, as ffprobe printed it.
    std::optional<std::string> load(const std::string& ffprobePath, const std::string& mediaPath,
                                    const FileVersion& version) const;
    // Failures are logged and otherwise ignored: the file is simply probed again.
    void store(const std::string& ffprobePath, const std::string& mediaPath,
               const FileVersion& version, const std::string& report) const;

  private:
    std::string entryFile(const std::string& mediaPath) const;

    std::string directory_;
};

}  // namespace pelora
