/*
 * Loads a subtitle file without blocking the main loop and converts its text to WebVTT.
 * fileToWebVtt reads the bytes under a size limit, decodes them to UTF-8 and picks a converter by
 * the file's extension. The SubRip path copies the text and rewrites just the timings it
 * recognises, while the ASS path builds new cues from the dialogue lines. Errors come from the
 * reading stage; the converters pass over what they do not recognise. Many helpers return views or
 * offsets into the normalised text, which must outlive them.
 */
#include "features/playlist/data/subtitle_converter.h"

#include <gio/gio.h>

#include <algorithm>
#include <vector>

#include "core/async/errors.h"
#include "core/async/gerror_translation.h"
#include "core/async/gio_awaiter.h"
#include "core/async/gobject_ptr.h"
#include "core/utils/ascii_case.h"
#include "core/utils/unicode_whitespace.h"

namespace pelora {
namespace {

constexpr std::size_t kReadChunkBytes = 256 * 1024;
constexpr std::string_view kHeader = "WEBVTT";
constexpr std::string_view kByteOrderMark = "\uFEFF";
constexpr std::string_view kDialoguePrefix = "Dialogue:";
constexpr std::size_t kMinDialogueFields = 10;

// Only a regular file (or a link to one) is read: opening a named pipe would wait for
// a writer forever, and a device never ends.
Task<void> requireRegularFile(const GObjectPtr<GFile>& file, const std::string& path) {
    auto queried = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
        g_file_query_info_async(file.get(), G_FILE_ATTRIBUTE_STANDARD_TYPE, G_FILE_QUERY_INFO_NONE,
                                G_PRIORITY_DEFAULT, nullptr, cb, data);
    });
    GError* error = nullptr;
    auto info =
        GObjectPtr<GFileInfo>::adopt(g_file_query_info_finish(file.get(), queried.get(), &error));
    throwIfGError(error, ErrorContext::file);
    if (g_file_info_get_file_type(info.get()) != G_FILE_TYPE_REGULAR) {
        throw FileError("Le fichier de sous-titres n'est pas un fichier ordinaire : " + path);
    }
}

// Reads the whole file, refusing it as soon as it proves longer than limit so that
// an oversized file is never held in memory.
Task<std::string> readAtMost(std::string path, std::size_t limit) {
    auto file = GObjectPtr<GFile>::adopt(g_file_new_for_path(path.c_str()));
    co_await requireRegularFile(file, path);
    auto opened = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
        g_file_read_async(file.get(), G_PRIORITY_DEFAULT, nullptr, cb, data);
    });
    GError* error = nullptr;
    auto stream =
        GObjectPtr<GFileInputStream>::adopt(g_file_read_finish(file.get(), opened.get(), &error));
    throwIfGError(error, ErrorContext::file);

    std::string bytes;
    for (;;) {
        // filled is at most limit here, since a longer file has already thrown. So wanted is at
        // least 1, and a read of 0 bytes can only mean the end of the file.
        const std::size_t filled = bytes.size();
        // One byte more than the limit allows shows that the file is too long.
        const std::size_t wanted = std::min(kReadChunkBytes, limit + 1 - filled);
        // The buffer grows before the read starts and must not be resized until it finishes, as
        // the stream writes straight into it.
        bytes.resize(filled + wanted);
        auto done = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
            g_input_stream_read_async(G_INPUT_STREAM(stream.get()), bytes.data() + filled, wanted,
                                      G_PRIORITY_DEFAULT, nullptr, cb, data);
        });
        const gssize got =
            g_input_stream_read_finish(G_INPUT_STREAM(stream.get()), done.get(), &error);
        throwIfGError(error, ErrorContext::file);
        // A failed read returns -1, so the error has to be thrown before this cast. Shrinking
        // drops the part of the buffer that the read did not fill.
        bytes.resize(filled + static_cast<std::size_t>(got));
        if (got == 0) {
            co_return bytes;
        }
        if (bytes.size() > limit) {
            throw FileError("Fichier de sous-titres trop volumineux (plus de " +
                            std::to_string(limit) + " octets) : " + path);
        }
    }
}

// Strict UTF-8, where a NUL byte is an ordinary character.
bool isValidUtf8(std::string_view bytes) {
    // g_utf8_validate stops at a NUL even when given a length, so the loop steps over it and goes
    // on behind it. A stop at any other byte is a real error, including a sequence cut off at the
    // end.
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p < end) {
        const gchar* stop = nullptr;
        if (g_utf8_validate(p, end - p, &stop)) {
            return true;
        }
        if (*stop != '\0') {
            return false;
        }
        p = stop + 1;
    }
    return true;
}

// Each byte is its own code point, so this cannot fail and can serve as the fallback. A byte from
// 0x80 up becomes two: 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
std::string latin1ToUtf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 8);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

// UTF-8 is tried first because the Latin-1 reading accepts any bytes and would turn a UTF-8 "é"
// into two characters. The mark is removed here, before a converter can take it for text.
std::string decodeText(std::string bytes) {
    std::string text = isValidUtf8(bytes) ? std::move(bytes) : latin1ToUtf8(bytes);
    if (std::string_view(text).starts_with(kByteOrderMark)) {
        text.erase(0, kByteOrderMark.size());
    }
    return text;
}

// The dot is kept: "Film.SRT" gives ".srt", and a path without a dot gives "". A dot in a
// directory name alone gives something like ".d/film", which fileToWebVtt treats as WebVTT.
std::string lowerCaseExtension(std::string_view path) {
    const auto dot = path.rfind('.');
    return asciiLowerCase(dot == std::string_view::npos ? std::string_view{} : path.substr(dot));
}

// Every carriage return, alone or before a line feed, becomes one line feed.
std::string normaliseAllLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        out += '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
        }
    }
    return out;
}

// Only carriage return plus line feed becomes a line feed; a lone carriage return stays.
std::string normaliseCrLf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        out += text[i];
    }
    return out;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// True for an empty text as well, so _convertAssTime checks the lengths itself.
bool allDigits(std::string_view text) {
    for (const char c : text) {
        if (!isDigit(c)) {
            return false;
        }
    }
    return true;
}

// "dd:dd:dd,ddd" at text[pos].
bool isSrtTimeAt(std::string_view text, std::size_t pos) {
    constexpr std::string_view kShape = "00:00:00,000";
    // pos must not lie past the end, since the unsigned subtraction would wrap.
    if (text.size() - pos < kShape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        const char c = text[pos + i];
        if (kShape[i] == '0' ? !isDigit(c) : c != kShape[i]) {
            return false;
        }
    }
    return true;
}

std::size_t skipWhitespace(std::string_view text, std::size_t pos) {
    while (const std::size_t length = whitespaceLengthAt(text, pos)) {
        pos += length;
    }
    return pos;
}

// Byte offsets into the text given to srtTimingAt. For "00:00:01,000 --> 00:00:02,500" at 0 they
// are start 0, secondTime 17 and end 29.
struct SrtTiming {
    std::size_t start;  // of the first time
    std::size_t end;    // just past the second time
    std::size_t secondTime;
};

// A SubRip cue timing "dd:dd:dd,ddd --> dd:dd:dd,ddd", with any white space (line
// breaks included) around the arrow, starting exactly at pos.
std::optional<SrtTiming> srtTimingAt(std::string_view text, std::size_t pos) {
    constexpr std::size_t kTimeLength = 12;
    constexpr std::string_view kArrow = "-->";
    if (!isSrtTimeAt(text, pos)) {
        return std::nullopt;
    }
    std::size_t cursor = skipWhitespace(text, pos + kTimeLength);
    if (!text.substr(cursor).starts_with(kArrow)) {
        return std::nullopt;
    }
    cursor = skipWhitespace(text, cursor + kArrow.size());
    if (!isSrtTimeAt(text, cursor)) {
        return std::nullopt;
    }
    return SrtTiming{pos, cursor + kTimeLength, cursor};
}

// srtTime may run on past the time: only its first 12 bytes are read, and they must already have
// passed isSrtTimeAt. "00:01:02,500" gives "00:01:02.500".
void appendWebVttTime(std::string& out, std::string_view srtTime) {
    out += srtTime.substr(0, 8);
    out += '.';
    out += srtTime.substr(9, 3);
}

// Builds a new string, because replacing in place would shift the tail at each hit. from must not
// be empty, or the search would never advance.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (std::size_t hit; (hit = text.find(from, pos)) != std::string::npos;
         pos = hit + from.size()) {
        out.append(text, pos, hit - pos);
        out += to;
    }
    out.append(text, pos);
    text = std::move(out);
}

// Drops every "{...}" block: each "{" up to the next "}". A "{" with no "}" after it
// stays, and so does everything after it.
std::string withoutOverrideBlocks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (;;) {
        const auto open = text.find('{', pos);
        const auto close = open == std::string_view::npos ? open : text.find('}', open);
        if (close == std::string_view::npos) {
            out += text.substr(pos);
            return out;
        }
        out += text.substr(pos, open - pos);
        pos = close + 1;
    }
}

// Gives at least one field and keeps empty ones, so that positions stay true: "a,,b" has three.
// The views point into text.
std::vector<std::string_view> splitAtCommas(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t pos = 0;
    for (std::size_t comma; (comma = text.find(',', pos)) != std::string_view::npos;
         pos = comma + 1) {
        fields.push_back(text.substr(pos, comma - pos));
    }
    fields.push_back(text.substr(pos));
    return fields;
}

// The cue's text is the last field and may hold commas itself, so fields 9 onwards are joined
// again: "Hello" and " you" become "Hello, you". Override blocks go first, so a break inside one
// vanishes with it; trimming last also removes line feeds that breaks left at either end.
std::string cueText(const std::vector<std::string_view>& fields) {
    std::string joined;
    for (std::size_t i = kMinDialogueFields - 1; i < fields.size(); ++i) {
        if (i != kMinDialogueFields - 1) {
            joined += ',';
        }
        joined += fields[i];
    }
    std::string text = withoutOverrideBlocks(joined);
    replaceAll(text, "\\N", "\n");
    replaceAll(text, "\\n", "\n");
    return std::string(trimWhitespace(text));
}

}  // namespace

// path is a copy held by the coroutine, since it is needed again after the read has suspended.
Task<std::string> SubtitleConverter::fileToWebVtt(std::string path) {
    const std::string text = decodeText(co_await readAtMost(path, kMaxFileBytes));
    const std::string extension = lowerCaseExtension(path);
    if (extension == ".srt") {
        co_return srtToWebVtt(text);
    }
    if (extension == ".ass" || extension == ".ssa") {
        co_return assToWebVtt(text);
    }
    co_return _ensureWebVttHeader(text);
}

std::string SubtitleConverter::srtToWebVtt(std::string_view text) {
    const std::string normalised = normaliseAllLineBreaks(text);
    const std::string_view input = normalised;
    std::string out;
    out.reserve(input.size());
    // copied marks how far the input has been written out. Text between timings, cue numbers
    // included, is passed on unchanged, and after a match both positions jump past it.
    std::size_t copied = 0;
    for (std::size_t pos = 0; pos < input.size();) {
        const auto timing = isDigit(input[pos]) ? srtTimingAt(input, pos) : std::nullopt;
        if (!timing) {
            ++pos;
            continue;
        }
        out += input.substr(copied, timing->start - copied);
        appendWebVttTime(out, input.substr(timing->start));
        out += " --> ";
        appendWebVttTime(out, input.substr(timing->secondTime));
        copied = pos = timing->end;
    }
    out += input.substr(copied);
    return _ensureWebVttHeader(out);
}

std::string SubtitleConverter::assToWebVtt(std::string_view text) {
    const std::string normalised = normaliseCrLf(text);
    const std::string_view input = normalised;
    std::string out = std::string(kHeader) + "\n\n";
    std::size_t lineStart = 0;
    // When no line feed is left, lineEnd is input.size() and lineStart becomes one more, which
    // ends the loop.
    while (lineStart <= input.size()) {
        const auto lineEnd = std::min(input.find('\n', lineStart), input.size());
        const std::string_view line = input.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (!line.starts_with(kDialoguePrefix)) {
            continue;
        }
        const auto fields = splitAtCommas(trimWhitespace(line.substr(kDialoguePrefix.size())));
        // Fields are taken by position: 1 is the start, 2 the end, 9 onwards the text. A shorter
        // line has no text and is skipped, as is one with a malformed time.
        if (fields.size() < kMinDialogueFields) {
            continue;
        }
        const auto start = _convertAssTime(trimWhitespace(fields[1]));
        const auto end = _convertAssTime(trimWhitespace(fields[2]));
        if (!start || !end) {
            continue;
        }
        const std::string cue = cueText(fields);
        if (!cue.empty()) {
            out += *start + " --> " + *end + "\n" + cue + "\n\n";
        }
    }
    return out;
}

// "1:02:03.4" splits into hours "1" and rest "02:03.4", whose 7 characters leave a fraction of 1;
// two zeros are then appended, giving "01:02:03.400".
std::optional<std::string> SubtitleConverter::_convertAssTime(std::string_view text) {
    // h+:mm:ss.c or h+:mm:ss.cc
    const auto firstColon = text.find(':');
    if (firstColon == 0 || firstColon == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view hours = text.substr(0, firstColon);
    const std::string_view rest = text.substr(firstColon + 1);
    const std::size_t fractionLength = rest.size() < 7 ? 0 : rest.size() - 6;
    // The fraction test comes before rest[2] and rest[5] are read, as it guarantees at least 7
    // characters there.
    if (!allDigits(hours) || fractionLength < 1 || fractionLength > 2 || rest[2] != ':' ||
        rest[5] != '.' || !allDigits(rest.substr(0, 2)) || !allDigits(rest.substr(3, 2)) ||
        !allDigits(rest.substr(6))) {
        return std::nullopt;
    }
    std::string result = hours.size() < 2 ? "0" + std::string(hours) : std::string(hours);
    result += ':';
    result += rest.substr(0, 2);
    result += ':';
    result += rest.substr(3, 2);
    result += '.';
    result += rest.substr(6);
    result.append(3 - fractionLength, '0');
    return result;
}

// The header has to be the first thing in the text, so leading white space goes in both cases.
std::string SubtitleConverter::_ensureWebVttHeader(std::string_view text) {
    const std::string_view trimmed = trimLeadingWhitespace(text);
    if (trimmed.starts_with(kHeader)) {
        return std::string(trimmed);
    }
    return std::string(kHeader) + "\n\n" + std::string(trimmed);
}

}  // namespace pelora
