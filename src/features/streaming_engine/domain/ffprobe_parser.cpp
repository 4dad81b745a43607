/*
 * Turns ffprobe's JSON report into a ProbeResult: the duration, the first real video stream, and
 * the audio and subtitle tracks. parse throws FormatError when the outer structure is wrong,
 * whereas a missing or mistyped detail inside a stream only leaves its field absent or drops the
 * track. Tracks are labelled one by one as the streams are walked, and repeated labels are
 * numbered in a second pass, because that needs the complete lists.
 */
#include "features/streaming_engine/domain/ffprobe_parser.h"

#include <glib.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/async/errors.h"
#include "core/utils/ascii_whitespace.h"
#include "core/utils/glib_string.h"

namespace pelora {
namespace {

using Json = nlohmann::json;

// Static, so the references that parse keeps to it stay valid; looking up any key in it finds
// nothing.
const Json& emptyObject() {
    static const Json empty = Json::object();
    return empty;
}

std::string utf8Lower(const std::string& text) {
    return takeGlibString(g_utf8_strdown(text.c_str(), static_cast<gssize>(text.size())));
}

std::string utf8Upper(const std::string& text) {
    return takeGlibString(g_utf8_strup(text.c_str(), static_cast<gssize>(text.size())));
}

// The member when it is an object, else an empty object (missing, null or another type).
const Json& objectMember(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_object() ? *found : emptyObject();
}

std::optional<std::string> stringMember(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

// A number of any kind taken as an integer (a fraction is dropped); absent when missing,
// not a number or out of range.
std::optional<int> integerMember(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number()) {
        return std::nullopt;
    }
    if (found->is_number_float()) {
        const double value = std::trunc(found->get<double>());
        // Written as a negated range test so that NaN, which fails both comparisons, is refused
        // too. The check must precede the cast, which is undefined for a value outside int.
        if (!(value >= std::numeric_limits<int>::min() &&
              value <= std::numeric_limits<int>::max())) {
            return std::nullopt;
        }
        return static_cast<int>(value);
    }
    // Unsigned values are tested apart: read as int64_t, one above its maximum would turn
    // negative. For example 4294967295 exceeds 2147483647 and gives an absent value.
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
            return std::nullopt;
        }
        return static_cast<int>(value);
    }
    const auto value = found->get<std::int64_t>();
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

// The number 1 or 1.0 counts; true, the text "1" and a missing member do not.
bool isOne(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_number() && found->get<double>() == 1.0;
}

// format "duration" as text ("12.345600", or a JSON number), parsed as a decimal number.
std::optional<std::chrono::microseconds> durationOf(const Json& format) {
    const auto found = format.find("duration");
    std::string text;
    if (found != format.end()) {
        // dump() gives a number's text, so both forms share the parsing below. A null becomes
        // "null" and a missing member stays empty; both fail to parse.
        text = found->is_string() ? found->get<std::string>() : found->dump();
    }
    text = std::string(trimAsciiWhitespace(text));
    std::string_view digits = text;
    // from_chars does not accept a leading plus, so it is skipped here. In "+-5" it is kept, which
    // makes the parse fail instead of reading -5.
    if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-') {
        digits.remove_prefix(1);
    }
    double seconds = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    // The whole text must be consumed: "12.5s" stops at the "s" and is refused.
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    // Not a positive finite number of milliseconds that fits: no usable duration.
    const double milliseconds = std::round(seconds * 1000.0);
    // "12.345600" gives 12345.6, rounded to 12346 ms. from_chars also reads "nan" and "inf": the
    // first fails the test above zero, the second the upper limit. That limit also keeps the
    // conversion to microseconds within 64 bits, as 9.0e15 ms is 9.0e18 µs.
    if (!(seconds > 0) || !(milliseconds < 9.0e15)) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(static_cast<std::int64_t>(milliseconds));
}

// The tag is trimmed and lowered to match the keys of languageNames: " FRE " becomes "fre". "und",
// the code for an undetermined language, counts as no language, so the label falls back to the
// title or the default.
std::optional<std::string> languageOf(const Json& tags) {
    const auto tag = stringMember(tags, "language");
    if (!tag) {
        return std::nullopt;
    }
    std::string language = utf8Lower(std::string(trimAsciiWhitespace(*tag)));
    if (language.empty() || language == "und") {
        return std::nullopt;
    }
    return language;
}

// May return an empty text for a blank tag; buildTrackLabel treats that like a missing title.
std::optional<std::string> titleOf(const Json& tags) {
    const auto tag = stringMember(tags, "title");
    if (!tag) {
        return std::nullopt;
    }
    return std::string(trimAsciiWhitespace(*tag));
}

// Holds two-letter codes and both three-letter variants where they differ, such as "fre" and
// "fra". Keys must be lower case, since the lookup is exact.
const std::map<std::string, std::string>& languageNames() {
    static const std::map<std::string, std::string> names = {
        {"fra", "Français"},  {"fre", "Français"}, {"fr", "Français"},  {"eng", "Anglais"},
        {"en", "Anglais"},    {"spa", "Espagnol"}, {"es", "Espagnol"},  {"ita", "Italien"},
        {"it", "Italien"},    {"deu", "Allemand"}, {"ger", "Allemand"}, {"de", "Allemand"},
        {"por", "Portugais"}, {"pt", "Portugais"}, {"jpn", "Japonais"}, {"ja", "Japonais"},
        {"ara", "Arabe"},     {"ar", "Arabe"},
    };
    return names;
}

}  // namespace

ProbeResult FfprobeParser::parse(std::string_view json) {
    Json report;
    try {
        report = Json::parse(json);
    } catch (const Json::exception& e) {
        throw FormatError(std::string("ffprobe report is not JSON: ") + e.what());
    }
    if (!report.is_object()) {
        throw FormatError("ffprobe report is not an object");
    }
    const auto formatMember = report.find("format");
    // A null member is accepted like a missing one; only another type is an error.
    if (formatMember != report.end() && !formatMember->is_null() && !formatMember->is_object()) {
        throw FormatError("ffprobe \"format\" is not an object");
    }
    const Json& format =
        formatMember != report.end() && formatMember->is_object() ? *formatMember : emptyObject();
    const auto streamsMember = report.find("streams");
    if (streamsMember != report.end() && !streamsMember->is_null() && !streamsMember->is_array()) {
        throw FormatError("ffprobe \"streams\" is not an array");
    }

    ProbeResult result;
    result.duration = durationOf(format);
    // A flag of its own, because the chosen video stream may have no codec name or size and must
    // still block later ones.
    bool haveVideo = false;
    if (streamsMember != report.end() && streamsMember->is_array()) {
        for (const Json& stream : *streamsMember) {
            if (!stream.is_object()) {
                throw FormatError("ffprobe stream entry is not an object");
            }
            const auto codecType = stringMember(stream, "codec_type");
            auto codecName = stringMember(stream, "codec_name");
            if (codecName) {
                codecName = utf8Lower(*codecName);
            }
            const auto index = integerMember(stream, "index");
            const Json& tags = objectMember(stream, "tags");
            const Json& disposition = objectMember(stream, "disposition");

            if (codecType == "video") {
                // A cover picture is reported as a video stream too; passing over it lets a later
                // real video stream be the one described.
                if (!haveVideo && !isOne(disposition, "attached_pic")) {
                    haveVideo = true;
                    result.videoCodec = codecName;
                    result.width = integerMember(stream, "width");
                    result.height = integerMember(stream, "height");
                }
                continue;
            }
            const bool isAudio = codecType == "audio";
            // Other stream types, and streams without a type, are passed over. An index is
            // required because both the track's id and its streamIndex come from it.
            if ((!isAudio && codecType != "subtitle") || !index) {
                continue;
            }
            auto& tracks = isAudio ? result.audioTracks : result.subtitleTracks;
            MediaTrack track;
            // The id uses the index among all streams, the default label the rank within the
            // track's own list. With video at 0, audio at 1 and 2 and a subtitle at 3, the
            // subtitle is "sub_3" but "Sous-titre 1".
            track.id = (isAudio ? "audio_" : "sub_") + std::to_string(*index);
            track.type = isAudio ? MediaTrackType::audio : MediaTrackType::subtitle;
            track.language = languageOf(tags);
            track.codec = codecName;
            track.streamIndex = index;
            track.isDefault = isOne(disposition, "default");
            const std::string defaultLabel =
                (isAudio ? "Audio " : "Sous-titre ") + std::to_string(tracks.size() + 1);
            track.label =
                buildTrackLabel(defaultLabel, track.language, titleOf(tags),
                                isAudio ? integerMember(stream, "channels") : std::nullopt);
            tracks.push_back(std::move(track));
        }
    }
    result.audioTracks = disambiguateLabels(std::move(result.audioTracks));
    result.subtitleTracks = disambiguateLabels(std::move(result.subtitleTracks));
    return result;
}

// The title wins, then the language's name, then the default label. Language "fre" with no title
// and 6 channels gives "Français (5.1)".
std::string FfprobeParser::buildTrackLabel(const std::string& defaultLabel,
                                           const std::optional<std::string>& language,
                                           const std::optional<std::string>& title,
                                           std::optional<int> channels) {
    std::optional<std::string> languageName;
    if (language) {
        const auto& names = languageNames();
        const auto found = names.find(*language);
        // A code outside the table is shown in capitals: "kor" gives "KOR".
        languageName = found != names.end() ? found->second : utf8Upper(*language);
    }
    std::string label = title && !title->empty() ? *title : languageName.value_or(defaultLabel);
    // An absent channel count never equals 6, so subtitles, for which parse passes none, get no
    // suffix.
    if (channels == 6) {
        label += " (5.1)";
    }
    return label;
}

// Labels are counted first, so that even the first of several equal ones gets a number: two
// "Anglais" become "Anglais #1" and "Anglais #2", while a label used once is unchanged. The order
// of the tracks is kept.
std::vector<MediaTrack> FfprobeParser::disambiguateLabels(std::vector<MediaTrack> tracks) {
    std::map<std::string, int> occurrences;
    for (const MediaTrack& track : tracks) {
        ++occurrences[track.label];
    }
    std::map<std::string, int> seen;
    for (MediaTrack& track : tracks) {
        if (occurrences[track.label] > 1) {
            // The number is taken before the label changes, since the original label is the key in
            // both maps.
            const int k = ++seen[track.label];
            track.label += " #" + std::to_string(k);
        }
    }
    return tracks;
}

}  // namespace pelora
