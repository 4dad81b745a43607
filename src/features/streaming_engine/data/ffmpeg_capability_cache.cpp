/*
 * Writes the three optional answers about one ffmpeg program to a JSON file and reads them back.
 * Both load and store begin by taking the program's identity from the disk, and load gives answers
 * only when that identity equals the one stored beside them. The object holds nothing but the
 * file's path, so each load reads the file again. store writes the whole file from its argument,
 * so answers absent from that argument are gone afterwards.
 */
#include "features/streaming_engine/data/ffmpeg_capability_cache.h"

#include <glib.h>

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/storage/app_directories.h"
#include "core/storage/file_version.h"
#include "core/utils/app_logger.h"
#include "core/utils/glib_string.h"

namespace pelora {
namespace {

constexpr AppLogger kLogger("FfmpegCapabilityCache");

using Json = nlohmann::json;

// Names written in the file; they stay the same whatever the enumeration's order.
constexpr std::array<std::pair<HwAccelerator, const char*>, 9> kEncoderNames{{
    {HwAccelerator::videoToolbox, "videoToolbox"},
    {HwAccelerator::mediaCodec, "mediaCodec"},
    {HwAccelerator::nvenc, "nvenc"},
    {HwAccelerator::quickSync, "quickSync"},
    {HwAccelerator::amf, "amf"},
    {HwAccelerator::mediaFoundation, "mediaFoundation"},
    {HwAccelerator::vaapi, "vaapi"},
    {HwAccelerator::openH264, "openH264"},
    {HwAccelerator::softwareFallback, "softwareFallback"},
}};

const char* encoderName(HwAccelerator encoder) {
    for (const auto& [value, name] : kEncoderNames) {
        if (value == encoder) {
            return name;
        }
    }
    // Reached only by a value that the table lacks; such a value then reads back as openH264.
    return "openH264";
}

std::optional<HwAccelerator> encoderNamed(const Json& field) {
    if (!field.is_string()) {
        return std::nullopt;
    }
    for (const auto& [value, name] : kEncoderNames) {
        if (field.get<std::string>() == name) {
            return value;
        }
    }
    // An unknown name counts as not known yet, so the rest of the file stays usable.
    return std::nullopt;
}

// The program as the file names it; absent when it cannot be looked at.
std::optional<Json> identityOf(const std::string& program) {
    const auto version = fileVersionOf(program);
    if (!version) {
        return std::nullopt;
    }
    return Json{
        {"path", program}, {"size", version->size}, {"modified_ns", version->modifiedNanoseconds}};
}

}  // namespace

FfmpegCapabilityCache::FfmpegCapabilityCache(std::string file) : file_(std::move(file)) {}

std::string FfmpegCapabilityCache::standardFile() {
    return std::string(g_get_user_cache_dir()) + "/" + std::string(kApplicationId) +
           "/ffmpeg_capabilities.json";
}

FfmpegCapabilities FfmpegCapabilityCache::load(const std::string& ffmpegPath) const {
    const auto identity = identityOf(ffmpegPath);
    gchar* contents = nullptr;
    gsize length = 0;
    // The identity is tested first: without one the file is not opened, and contents stays null
    // with nothing to free.
    if (!identity || !g_file_get_contents(file_.c_str(), &contents, &length, nullptr)) {
        return {};
    }
    const std::string text = takeGlibString(contents, length);
    // With exceptions turned off, damaged text gives a discarded value, for which is_object() is
    // false.
    const Json stored = Json::parse(text, nullptr, false);
    // The order matters: indexing a const object by a key it lacks is undefined, so contains comes
    // before the comparison. A different program is an ordinary miss and is not logged.
    if (!stored.is_object() || !stored.contains("program") || stored["program"] != *identity) {
        if (!stored.is_object()) {
            kLogger.warning("Cache des capacités FFmpeg illisible, ignoré : " + file_);
        }
        return {};
    }
    FfmpegCapabilities capabilities;
    if (stored.contains("hwAccelerator")) {
        capabilities.hwAccelerator = encoderNamed(stored["hwAccelerator"]);
    }
    if (stored.contains("softwareEncoder")) {
        capabilities.softwareEncoder = encoderNamed(stored["softwareEncoder"]);
    }
    // The type is checked because get<bool>() throws on anything but a boolean.
    if (stored.contains("burnInSupported") && stored["burnInSupported"].is_boolean()) {
        capabilities.burnInSupported = stored["burnInSupported"].get<bool>();
    }
    kLogger.info("Capacités FFmpeg reprises du cache : " + file_);
    return capabilities;
}

void FfmpegCapabilityCache::store(const std::string& ffmpegPath,
                                  const FfmpegCapabilities& capabilities) const {
    const auto identity = identityOf(ffmpegPath);
    if (!identity) {
        return;
    }
    // A list holding one name and value pair becomes an object, so the known answers can be added
    // by name below; unknown ones are left out.
    Json stored{{"program", *identity}};
    if (capabilities.hwAccelerator) {
        stored["hwAccelerator"] = encoderName(*capabilities.hwAccelerator);
    }
    if (capabilities.softwareEncoder) {
        stored["softwareEncoder"] = encoderName(*capabilities.softwareEncoder);
    }
    if (capabilities.burnInSupported) {
        stored["burnInSupported"] = *capabilities.burnInSupported;
    }
    const std::string text = stored.dump(2) + "\n";
    const std::string directory = takeGlibString(g_path_get_dirname(file_.c_str()));
    // A directory that already exists counts as success.
    const bool made = g_mkdir_with_parents(directory.c_str(), 0700) == 0;
    GError* error = nullptr;
    // Replaced by a rename, without waiting for the disk: a file lost in a crash is only
    // a cache to build again.
    if (!made ||
        !g_file_set_contents_full(file_.c_str(), text.data(), static_cast<gssize>(text.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0644, &error)) {
        // error is still null when the directory could not be made, since the write was then not
        // tried; the message is added only after a failed write.
        kLogger.warning("Cache des capacités FFmpeg non écrit : " + file_ +
                        (error ? std::string(" (") + error->message + ")" : std::string()));
        g_clear_error(&error);
    }
}

}  // namespace pelora
