#include "features/streaming_engine/data/probe_report_cache.h"

#include <glib.h>

#include <nlohmann/json.hpp>

#include "core/storage/app_directories.h"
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
    const bool made = g_mkdir_with_parents(directory_.c_str(), 0700) == 0;
    GError* error = nullptr;
    // Replaced by a rename, without waiting for the disk: an entry lost in a crash is
    // only a probe to run again.
    if (!made || !g_file_set_contents_full(entryFile(mediaPath).c_str(), text.data(),
                                           static_cast<gssize>(text.size()),
                                           G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error)) {
        kLogger.warning("Rapport ffprobe non gardé en cache : " + mediaPath +
                        (error ? std::string(" (") + error->message + ")" : std::string()));
        g_clear_error(&error);
    }
}

}  // namespace pelora
