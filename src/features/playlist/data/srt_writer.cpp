/*
 * Rewrites WebVTT text as SubRip, block by block. fromWebVtt first turns all line breaks into line
 * feeds, then gathers lines until a blank one and lets flush write the block as a numbered cue or
 * drop it. The times go through srtTiming and srtTime; one that does not parse drops its whole cue
 * instead of raising an error. Lines and blocks are views into the normalised copy, so that string
 * must stay alive and unchanged until the last flush.
 */
#include "features/playlist/data/srt_writer.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <vector>

#include "core/utils/ascii_whitespace.h"

namespace pelora {
namespace {

// Takes the whole text as one non-negative decimal number. from_chars stops at the first other
// character, so the end check is what turns away "12a"; an empty or overflowing text gives nothing
// either.
std::optional<long long> number(std::string_view text) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) {
        return std::nullopt;
    }
    return value;
}

// "[hh:]mm:ss.ttt" as SubRip's "HH:MM:SS,mmm"; absent when the text is no such time.
std::optional<std::string> srtTime(std::string_view text) {
    const auto dot = text.rfind('.');
    if (dot == std::string_view::npos) {
        return std::nullopt;
    }
    const auto millis = number(text.substr(dot + 1));
    std::vector<long long> parts;
    std::string_view clock = text.substr(0, dot);
    while (true) {
        const auto colon = clock.find(':');
        const auto part = number(clock.substr(0, colon));
        if (!part) {
            return std::nullopt;
        }
        parts.push_back(*part);
        if (colon == std::string_view::npos) {
            break;
        }
        clock.remove_prefix(colon + 1);
    }
    // number alone would read "5" as 5 milliseconds, so the fraction must be exactly three
    // characters long. "01:02.500" has two parts and becomes "00:01:02,500".
    if (!millis || text.size() - dot - 1 != 3 || parts.size() < 2 || parts.size() > 3) {
        return std::nullopt;
    }
    const long long hours = parts.size() == 3 ? parts[0] : 0;
    return fmt::format("{:02}:{:02}:{:02},{:03}", hours, parts[parts.size() - 2], parts.back(),
                       *millis);
}

// The cue's times from its timing line: "start --> end [settings]".
std::optional<std::string> srtTiming(std::string_view line) {
    // The caller passes only lines that hold an arrow; without one, arrow + 3 would wrap round to
    // a small offset.
    const auto arrow = line.find("-->");
    const std::string_view start = trimAsciiWhitespace(line.substr(0, arrow));
    std::string_view rest = trimAsciiWhitespace(line.substr(arrow + 3));
    const std::string_view end = rest.substr(0, rest.find_first_of(" \t"));
    const auto from = srtTime(start);
    const auto to = srtTime(end);
    if (!from || !to) {
        return std::nullopt;
    }
    return *from + " --> " + *to;
}

std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

}  // namespace

std::string SrtWriter::fromWebVtt(std::string_view webVtt) {
    std::string text;
    text.reserve(webVtt.size());
    for (std::size_t i = 0; i < webVtt.size(); ++i) {
        if (webVtt[i] == '\r') {
            text += '\n';
            if (i + 1 < webVtt.size() && webVtt[i + 1] == '\n') {
                ++i;
            }
        } else {
            text += webVtt[i];
        }
    }
    std::string out;
    int cue = 0;
    std::vector<std::string_view> block;
    const auto flush = [&] {
        // An identifier line may stand before the timing, so the first line with an arrow is
        // sought and the lines before it are not written.
        std::size_t timingLine = 0;
        while (timingLine < block.size() &&
               block[timingLine].find("-->") == std::string_view::npos) {
            ++timingLine;
        }
        const bool header =
            !block.empty() && (block[0].starts_with("WEBVTT") || block[0].starts_with("NOTE") ||
                               block[0].starts_with("STYLE") || block[0].starts_with("REGION"));
        const auto timing =
            !header && timingLine < block.size() ? srtTiming(block[timingLine]) : std::nullopt;
        if (timing) {
            if (cue > 0) {
                out += "\n";
            }
            // The number grows only for a cue that is written, so dropped blocks leave no gaps.
            out += std::to_string(++cue) + "\n" + *timing + "\n";
            for (std::size_t i = timingLine + 1; i < block.size(); ++i) {
                out += std::string(block[i]) + "\n";
            }
        }
        block.clear();
    };
    for (const std::string_view line : linesOf(text)) {
        if (trimAsciiWhitespace(line).empty()) {
            flush();
        } else {
            block.push_back(line);
        }
    }
    // The last block need not be followed by a blank line; on an empty block flush writes nothing.
    flush();
    return out;
}

}  // namespace pelora
