#pragma once

#include <optional>
#include <string>

#include "features/streaming_engine/domain/hw_accelerator.h"

namespace pelora {

// What one ffmpeg program offers, as far as it was found out; absent: not known yet.
struct FfmpegCapabilities {
    std::optional<HwAccelerator> hwAccelerator{};
    std::optional<HwAccelerator> softwareEncoder{};
    std::optional<bool> burnInSupported{};

    bool operator==(const FfmpegCapabilities&) const = default;
};

// Keeps the capabilities of one ffmpeg program across runs, in one small JSON file. The
// program is known by its path, size and modification time: another program, or the
// same one updated, starts from nothing. A missing, unreadable or damaged file reads as
// nothing known and is replaced at the next store.
class FfmpegCapabilityCache {
  public:
    explicit FfmpegCapabilityCache(std::string file);

    // "ffmpeg_capabilities.json" in the application's directory of the user's cache
    // (XDG_CACHE_HOME, else ~/.cache).
    static std::string standardFile();

    const std::string& file() const { return file_; }
    FfmpegCapabilities load(const std::string& ffmpegPath) const;
    // Failures are logged and otherwise ignored: the queries are simply run again.
    void store(const std::string& ffmpegPath, const FfmpegCapabilities& capabilities) const;

  private:
    std::string file_;
};

}  // namespace pelora
