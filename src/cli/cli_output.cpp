/*
 * Renders receivers, cast sessions and probe reports as plain text or JSON, and writes finished
 * lines to standard output. The JSON builders return ordered values, so keys appear in the order
 * written here; jsonText turns such a value into text and printLine writes it. The builders only
 * read their arguments and keep no state between calls. Both probe formats walk the same track
 * vectors, so a track has the same position in each.
 */
#include "cli/cli_output.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "core/utils/formatters.h"
#include "features/cast_protocols/domain/cast_error_code.h"
#include "features/cast_protocols/domain/cast_playback_status.h"
#include "features/discovery/domain/cast_protocol_type.h"
#include "features/playlist/domain/media_track_type.h"
#include "features/playlist/domain/streaming_mode.h"

namespace pelora::cli {
namespace {

// An absent value becomes an explicit null rather than a missing key, so an object has the same
// keys whatever is known.
template <typename T>
nlohmann::ordered_json orNull(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// The cast truncates towards zero: 1999 microseconds give 1 millisecond.
std::int64_t milliseconds(std::chrono::microseconds duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// The position is the number the caller passes, counted from 1 within the audio or the subtitle
// list. It is separate from streamIndex, which is copied from the track and may be null.
nlohmann::ordered_json trackJson(const MediaTrack& track, int position) {
    return {{"position", position},
            {"id", track.id},
            {"type", toString(track.type)},
            {"label", track.label},
            {"language", orNull(track.language)},
            {"codec", orNull(track.codec)},
            {"streamIndex", orNull(track.streamIndex)},
            {"externalFilePath", orNull(track.externalFilePath)},
            {"isDefault", track.isDefault}};
}

// The star marks the selected track and the number is right-aligned to two columns, so lists of up
// to 99 tracks line up. Selected track 3, labelled "English" with id "a3", starts as "  * 3.
// English  [a3]". Codec, language and side-file path follow without captions, so an absent one
// leaves no gap.
std::string trackText(const MediaTrack& track, int position, bool selected) {
    std::string text =
        fmt::format("  {}{:>2}. {}  [{}]", selected ? "*" : " ", position, track.label, track.id);
    if (track.codec) {
        text += " " + *track.codec;
    }
    if (track.language) {
        text += " " + *track.language;
    }
    if (track.externalFilePath) {
        text += " " + *track.externalFilePath;
    }
    return text;
}

}  // namespace

bool printLine(const std::string& line) {
    if (std::fputs(line.c_str(), stdout) < 0 || std::fputc('\n', stdout) == EOF) {
        return false;
    }
    // The flush is part of the result: output to a pipe or file is buffered, so a closed reader
    // may show up only here and not in the calls above.
    return std::fflush(stdout) == 0;
}

std::string jsonText(const nlohmann::ordered_json& value, int indent) {
    return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

// A field of a tab-separated line: tabs and line ends become spaces.
std::string field(std::string text) {
    // A tab inside a name would shift the columns after it, and a line end would split the record
    // in two. Each such character is replaced one for one, so "Living\tRoom" becomes "Living
    // Room".
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    return text;
}

}  // namespace

std::string receiverLine(const TvReceiver& receiver) {
    return fmt::format("{}\t{}\t{}\t{}", field(receiver.id), field(receiver.name),
                       displayName(receiver.protocol), field(receiver.endpoint()));
}

nlohmann::ordered_json receiverJson(const TvReceiver& receiver) {
    return {{"id", receiver.id},
            {"name", receiver.name},
            {"host", receiver.host},
            {"port", receiver.port},
            {"protocol", toString(receiver.protocol)},
            {"avTransportControlUrl", orNull(receiver.avTransportControlUrl)},
            {"renderingControlUrl", orNull(receiver.renderingControlUrl)},
            {"isManual", receiver.isManual}};
}

nlohmann::ordered_json sessionJson(const CastSessionState& state,
                                   const std::optional<std::string>& receiverName) {
    // The error code is converted by hand because orNull would store the enum value itself, not
    // its name. The durations go through milliseconds for a similar reason: JSON gets a plain
    // count.
    return {{"status", toString(state.status)},
            {"position", milliseconds(state.position)},
            {"duration", milliseconds(state.duration)},
            {"volume", state.volume},
            {"activeMediaId", orNull(state.activeMediaId)},
            {"activeMediaTitle", orNull(state.activeMediaTitle)},
            {"errorCode", state.errorCode ? nlohmann::ordered_json(toString(*state.errorCode))
                                          : nlohmann::ordered_json(nullptr)},
            {"errorArg", orNull(state.errorArg)},
            {"isCompatibilityFallback", state.isCompatibilityFallback},
            {"isConvertingFormat", state.isConvertingFormat},
            {"receiver", orNull(receiverName)}};
}

std::string sessionLine(const CastSessionState& state,
                        const std::optional<std::string>& receiverName) {
    std::string flags;
    // Puts a comma before each flag but the first: converting and fallback together end the line
    // with "(converting, compatibility mode)". With no flags the parentheses are left out.
    const auto add = [&flags](std::string_view flag) {
        flags += flags.empty() ? std::string(flag) : ", " + std::string(flag);
    };
    if (state.isConvertingFormat) {
        add("converting");
    }
    if (state.isCompatibilityFallback) {
        add("compatibility mode");
    }
    if (state.errorCode) {
        add(toString(*state.errorCode));
    }
    // The status is padded to ten characters, so the times start in the same column from one line
    // to the next; a longer status is not cut.
    std::string line =
        fmt::format("{:<10} {} / {}", toString(state.status), Formatters::duration(state.position),
                    Formatters::duration(state.duration));
    // The dash fills the receiver's place when no name is given, so a title after it is not
    // mistaken for the receiver.
    line += "  " + receiverName.value_or("-");
    if (state.activeMediaTitle) {
        line += "  " + *state.activeMediaTitle;
    }
    if (!flags.empty()) {
        line += "  (" + flags + ")";
    }
    return line;
}

nlohmann::ordered_json probeJson(const ProbeReport& report) {
    const MediaItem& item = report.item;
    // Created as an array explicitly: a file without audio tracks then prints [], where a
    // default-constructed value would print null.
    nlohmann::ordered_json audio = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < item.audioTracks.size(); ++i) {
        audio.push_back(trackJson(item.audioTracks[i], static_cast<int>(i) + 1));
    }
    nlohmann::ordered_json subtitles = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < item.subtitleTracks.size(); ++i) {
        subtitles.push_back(trackJson(item.subtitleTracks[i], static_cast<int>(i) + 1));
    }
    nlohmann::ordered_json plans = nlohmann::ordered_json::object();
    // Plans are keyed by protocol name, so if a protocol occurred twice the later plan would
    // replace the earlier one. probeText prints a line for each entry instead.
    for (const auto& [protocol, plan] : report.plans) {
        plans[std::string(toString(protocol))] = {{"mode", toString(plan.mode)},
                                                  {"reason", plan.reason},
                                                  {"copyVideo", plan.copyVideo},
                                                  {"copyAudio", plan.copyAudio}};
    }
    // The selected ids refer to the "id" of a listed track, not to its position.
    return {{"filePath", item.filePath},
            {"title", item.title},
            {"fileSizeBytes", item.fileSizeBytes},
            {"durationMs", item.duration ? nlohmann::ordered_json(milliseconds(*item.duration))
                                         : nlohmann::ordered_json(nullptr)},
            {"width", orNull(item.width)},
            {"height", orNull(item.height)},
            {"videoCodec", orNull(item.videoCodec)},
            {"audioCodec", orNull(item.audioCodec)},
            {"audioTracks", audio},
            {"subtitleTracks", subtitles},
            {"selectedAudioTrackId", orNull(item.selectedAudioTrackId)},
            {"selectedSubtitleTrackId", orNull(item.selectedSubtitleTrackId)},
            {"streamingModes", plans}};
}

// Every line ends with its own line end, the last included, unlike receiverLine and sessionLine,
// which return none. Passing this text to printLine would add an empty line.
std::string probeText(const ProbeReport& report) {
    const MediaItem& item = report.item;
    std::string text = fmt::format("{}\n", item.filePath);
    text += fmt::format("Duration    {}\n", Formatters::duration(item.duration));
    text += fmt::format("Size        {} ({} bytes)\n", Formatters::fileSize(item.fileSizeBytes),
                        item.fileSizeBytes);
    text += fmt::format("Resolution  {}\n", Formatters::resolution(item.width, item.height));
    text += fmt::format("Video       {}\n", item.videoCodec.value_or("-"));
    text += fmt::format("Audio       {}\n", item.audioCodec.value_or("-"));
    text += fmt::format("Audio tracks ({})\n", item.audioTracks.size());
    for (std::size_t i = 0; i < item.audioTracks.size(); ++i) {
        const MediaTrack& track = item.audioTracks[i];
        // Comparing an absent selection with an id yields false, so no track gets the star when
        // nothing is selected.
        text +=
            trackText(track, static_cast<int>(i) + 1, item.selectedAudioTrackId == track.id) + "\n";
    }
    text += fmt::format("Subtitle tracks ({})\n", item.subtitleTracks.size());
    for (std::size_t i = 0; i < item.subtitleTracks.size(); ++i) {
        const MediaTrack& track = item.subtitleTracks[i];
        text +=
            trackText(track, static_cast<int>(i) + 1, item.selectedSubtitleTrackId == track.id) +
            "\n";
    }
    text += "Streaming mode\n";
    for (const auto& [protocol, plan] : report.plans) {
        // The widths pad but do not cut: a longer name pushes its reason to the right.
        text += fmt::format("  {:<12} {:<11} {}\n", displayName(protocol), toString(plan.mode),
                            plan.reason);
    }
    return text;
}

}  // namespace pelora::cli
