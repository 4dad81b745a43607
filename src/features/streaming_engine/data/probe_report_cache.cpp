#include "features/streaming_engine/data/probe_report_cache.h"

#include <glib.h>

#include <nlohmann/json.hpp>

#include "core/async/errors.h"
#include "core/storage/app_directories.h"
#include "core/storage/atomic_file.h"
#include "core/utils/app_logger.h"
#include "core/utils/glib_string.h"

namespace pelora {
namespace {

constexpr AppLogger kLogger("ProbeReportCache");

using Json = nlohmann::json;

Json versionJson(const std::string& path, const FileVersion& version) {
    return Json{
        {"path", path}, {"size", version.size}, {"modified_ns", version.modifiedNanoseconds}};
}

}  // namespace

ProbeReportCache::ProbeReportCache(std::string directory) : directory_(std::move(directory)) {}

std::string ProbeReportCache::standardDirectory() {
    return std::string(g_get_user_cache_dir()) + "/" + std::string(kApplicationId) +
           "/probe_reports";
}

// Named after a digest of the path: any path gives a short, plain file name.
std::string ProbeReportCache::entryFile(const std::string& mediaPath) const {
    return directory_ + "/" +
           takeGlibString(g_compute_checksum_for_string(G_CHECKSUM_SHA256, mediaPath.c_str(),
                                                        static_cast<gssize>(mediaPath.size()))) +
           ".json";
}

std::optional<std::string> ProbeReportCache::load(const std::string& ffprobePath,
                                                  const std::string& mediaPath,
                                                  const FileVersion& version) const {
    const auto program = fileVersionOf(ffprobePath);
    gchar* contents = nullptr;
    gsize length = 0;
    if (!program ||
        !g_file_get_contents(entryFile(mediaPath).c_str(), &contents, &length, nullptr)) {
        return std::nullopt;
    }
    const Json stored = Json::parse(takeGlibString(contents, length), nullptr, false);
    if (!stored.is_object() ||
        stored.value("program", Json()) != versionJson(ffprobePath, *program) ||
        stored.value("file", Json()) != versionJson(mediaPath, version) ||
        !stored.contains("report") || !stored["report"].is_string()) {
        return std::nullopt;
    }
    return stored["report"].get<std::string>();
}

void ProbeReportCache::store(const std::string& ffprobePath, const std::string& mediaPath,
                             const FileVersion& version, const std::string& report) const {
    const auto program = fileVersionOf(ffprobePath);
    if (!program) {
        return;
    }
    const Json stored{{"program", versionJson(ffprobePath, *program)},
                      {"file", versionJson(mediaPath, version)},
                      {"report", report}};
    // Invalid UTF-8 in a report (a tag, a file name) is replaced rather than refused.
    const std::string text = stored.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    if (g_mkdir_with_parents(directory_.c_str(), 0700) != 0) {
        kLogger.warning("Rapport ffprobe non gardé en cache : " + mediaPath);
        return;
    }
    // Without waiting for the disk (a flush costs milliseconds per file, and thousands
    // are probed in a row): an entry lost or emptied by a crash is only a probe to run
    // again.
    try {
        replaceFileWithoutFlush(entryFile(mediaPath), text);
    } catch (const FileError& error) {
        kLogger.warning("Rapport ffprobe non gardé en cache : " + mediaPath + " (" + error.what() +
                        ")");
    }
}

}  // namespace pelora
