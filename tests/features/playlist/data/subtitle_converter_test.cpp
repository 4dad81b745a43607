/*
 * Checks how SubtitleConverter turns SubRip and ASS text, and then whole files, into WebVTT. The
 * string converters are called directly with tables of inputs and exact outputs. The file tests
 * write bytes to a scratch directory and run the asynchronous fileToWebVtt to its end, which adds
 * decoding, the choice of format by extension and the size limit. The last test feeds the string
 * converters megabyte inputs chosen to make repeated scanning costly.
 */
#include "features/playlist/data/subtitle_converter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/async/errors.h"
#include "core/async/main_loop.h"
#include "support/scratch_dir.h"

namespace pelora {
namespace {

struct ConversionCase {
    const char* name;
    std::string input;
    std::string expected;
};

// Text is the tenth field: nine commas come before it, so further commas in the argument belong to
// the text and do not split it.
std::string assDialogue(const std::string& start, const std::string& end, const std::string& text) {
    return "Dialogue: 0," + start + "," + end + ",Default,,0,0,0,," + text + "\n";
}

TEST(SubtitleConverterTest, SrtTimingsAndLineBreaks) {
    const std::vector<ConversionCase> cases = {
        {"crlf cues keep numbers and text",
         "1\r\n00:00:01,000 --> 00:00:04,500\r\nHello\r\n\r\n2\r\n00:01:00,250 --> "
         "00:01:02,000\r\nWorld\r\n",
         "WEBVTT\n\n1\n00:00:01.000 --> 00:00:04.500\nHello\n\n2\n00:01:00.250 --> "
         "00:01:02.000\nWorld\n"},
        {"arrow without spaces", "00:00:01,000-->00:00:04,500\nHi",
         "WEBVTT\n\n00:00:01.000 --> 00:00:04.500\nHi"},
        {"any white space around the arrow, settings after it stay",
         "00:00:01,000 \t -->\u00A000:00:04,500 align:start\nHi",
         "WEBVTT\n\n00:00:01.000 --> 00:00:04.500 align:start\nHi"},
        {"white space around the arrow may span lines", "00:00:01,000\n-->\n00:00:02,000\nHi",
         "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nHi"},
        {"one-digit hours stay", "0:00:01,000 --> 0:00:04,500\nHi",
         "WEBVTT\n\n0:00:01,000 --> 0:00:04,500\nHi"},
        {"three-digit hours stay", "100:00:01,000 --> 100:00:04,500\nHi",
         "WEBVTT\n\n100:00:01,000 --> 100:00:04,500\nHi"},
        {"a timing anywhere in the text", "say 00:00:01,000 --> 00:00:02,000 twice",
         "WEBVTT\n\nsay 00:00:01.000 --> 00:00:02.000 twice"},
        {"lone carriage returns become line feeds", "1\r00:00:01,000 --> 00:00:02,000\rHi\r",
         "WEBVTT\n\n1\n00:00:01.000 --> 00:00:02.000\nHi\n"},
        {"leading blank lines dropped", "\n\n  \n1\nHi", "WEBVTT\n\n1\nHi"},
        {"an existing header is kept", "\nWEBVTT\n\n00:00:01,000 --> 00:00:02,000\nHi",
         "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nHi"},
        {"lower-case header is not a header", "webvtt\nHi", "WEBVTT\n\nwebvtt\nHi"},
        {"empty", "", "WEBVTT\n\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SubtitleConverter::srtToWebVtt(c.input), c.expected) << c.name;
    }
}

TEST(SubtitleConverterTest, AssDialogueExtraction) {
    // Only the first case carries this header. The others start straight at a Dialogue line and
    // still give cues, so neither the [Events] section nor its Format line is required.
    const std::string header =
        "[Script Info]\r\nTitle: x\r\n\r\n[V4+ Styles]\r\nFormat: Name, Fontname\r\nStyle: "
        "Default,Arial\r\n\r\n[Events]\r\nFormat: Layer, Start, End, Style, Name, MarginL, "
        "MarginR, MarginV, Effect, Text\r\n";
    // Hours are padded to two digits and the fraction to three, so 0:01:02.03 gives 00:01:02.030
    // and 1:02:03.4 gives 01:02:03.400; 123 hours stay as they are. One bad time drops the whole
    // cue. An override block runs from the first opening brace to the next closing one, so
    // x{a{b}y}z loses {a{b} and leaves xy}z, while an unclosed brace is plain text. The last line
    // of the skipped group has nine fields and so no text.
    const std::vector<ConversionCase> cases = {
        {"override blocks, commas and forced breaks",
         header + "Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,{\\i1}Hello{\\i0}, "
                  "world\\NBye\r\n",
         "WEBVTT\n\n00:00:01.000 --> 00:00:02.500\nHello, world\nBye\n\n"},
        {"time forms",
         assDialogue("0:01:02.03", "1:02:03.4", "a") +
             assDialogue("123:00:00.00", "123:00:01.5", "b"),
         "WEBVTT\n\n00:01:02.030 --> 01:02:03.400\na\n\n123:00:00.000 --> 123:00:01.500\nb\n\n"},
        {"not times: no fraction, three fraction digits, one-digit seconds, spaces inside",
         assDialogue("0:00:05", "0:00:06.00", "a") + assDialogue("0:00:05.123", "0:00:06.00", "b") +
             assDialogue("0:00:5.00", "0:00:06.00", "c") +
             assDialogue("0: 00:05.00", "0:00:06.00", "d") +
             assDialogue(":00:05.00", "0:00:06.00", "e"),
         "WEBVTT\n\n"},
        {"times are trimmed", "Dialogue: 0, 0:00:01.00 ,\t0:00:02.00,,,,,,,x\n",
         "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nx\n\n"},
        {"only override blocks or blanks give no cue",
         assDialogue("0:00:01.00", "0:00:02.00", "{\\pos(1,2)}{\\b1}") +
             assDialogue("0:00:01.00", "0:00:02.00", " \\N "),
         "WEBVTT\n\n"},
        {"other lines are skipped",
         "Comment: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,no\n"
         "dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,no\n"
         " Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,no\n"
         "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0\n",
         "WEBVTT\n\n"},
        {"small \\n breaks, other escapes and unclosed braces stay",
         assDialogue("0:00:01.00", "0:00:02.00", "a\\nb\\hc {open") +
             assDialogue("0:00:01.00", "0:00:02.00", "x{a{b}y}z"),
         "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\na\nb\\hc {open\n\n"
         "00:00:01.000 --> 00:00:02.000\nxy}z\n\n"},
        {"file order is kept and a lone carriage return stays",
         "Dialogue: 0,0:00:09.00,0:00:10.00,,,,,,,late\rstill\n" +
             assDialogue("0:00:01.00", "0:00:02.00", "early"),
         "WEBVTT\n\n00:00:09.000 --> 00:00:10.000\nlate\rstill\n\n"
         "00:00:01.000 --> 00:00:02.000\nearly\n\n"},
        {"empty", "", "WEBVTT\n\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SubtitleConverter::assToWebVtt(c.input), c.expected) << c.name;
    }
}

// The bytes are written to disk unchanged, and the extension of fileName decides which conversion
// they get.
struct FileCase {
    const char* fileName;
    std::string bytes;
    std::string expected;
};

TEST(SubtitleConverterTest, FileDecodingAndFormatByExtension) {
    const std::string srt = "1\n00:00:01,000 --> 00:00:02,000\n";
    // Bytes that are not valid UTF-8 are read as Latin-1, one character per byte, so C0 AF gives
    // À¯. That decision covers the whole file: a leading byte order mark is dropped from valid
    // UTF-8, but shows up as ï»¿ when a later byte is invalid. The NUL case needs its explicit
    // length of 5 (two bytes, NUL, two bytes), since a plain literal would end at the NUL.
    // Extensions match in either case; an unknown or absent one only gets the header, so the
    // SubRip commas stay.
    const std::vector<FileCase> cases = {
        {"bom.vtt", "\xEF\xBB\xBFWEBVTT\n\nHi", "WEBVTT\n\nHi"},
        {"latin1.srt", "caf\xE9\n", "WEBVTT\n\ncafé\n"},
        {"overlong.vtt", "\xC0\xAF", "WEBVTT\n\nÀ¯"},
        {"utf8_with_nul.vtt", std::string("é\0é", 5), "WEBVTT\n\n" + std::string("é\0é", 5)},
        {"latin1_after_bom_bytes.vtt", "\xEF\xBB\xBF\xE9", "WEBVTT\n\nï»¿é"},
        {"upper.SRT", srt, "WEBVTT\n\n1\n00:00:01.000 --> 00:00:02.000\n"},
        {"old.ssa", assDialogue("0:00:01.00", "0:00:02.00", "x"),
         "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nx\n\n"},
        {"new.Ass", assDialogue("0:00:01.00", "0:00:02.00", "x"),
         "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nx\n\n"},
        {"other.txt", srt, "WEBVTT\n\n" + srt},
        {"no_extension", srt, "WEBVTT\n\n" + srt},
        {"blank_first.vtt", "\r\n\n WEBVTT\n\nHi", "WEBVTT\n\nHi"},
        {"headless.vtt", "00:00:01.000 --> 00:00:02.000\nHi",
         "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nHi"},
    };
    testing::ScratchDir dir;
    for (const auto& c : cases) {
        dir.writeFile(c.fileName, c.bytes);
        EXPECT_EQ(runUntilComplete(SubtitleConverter::fileToWebVtt(dir.join(c.fileName))),
                  c.expected)
            << c.fileName;
    }
}

TEST(SubtitleConverterTest, UnreadableAndOversizedFilesRaiseFileError) {
    testing::ScratchDir dir;
    // The six bytes of WEBVTT plus this filler make exactly kMaxFileBytes, the largest size
    // accepted. As the header is already there, nothing is put in front and the result has the
    // same size.
    const std::string atLimit(SubtitleConverter::kMaxFileBytes - 6, 'x');
    dir.writeFile("limit.vtt", "WEBVTT" + atLimit);
    EXPECT_EQ(runUntilComplete(SubtitleConverter::fileToWebVtt(dir.join("limit.vtt"))).size(),
              SubtitleConverter::kMaxFileBytes);

    // One byte more than the accepted file above, so the pair fixes the limit as inclusive.
    dir.writeFile("over.vtt", "WEBVTT" + atLimit + "x");
    // Neither an endless device nor a pipe without a writer may hold the caller forever.
    ASSERT_EQ(symlink("/dev/zero", dir.join("endless.srt").c_str()), 0);
    // An ordinary blocking open of a FIFO for reading waits for a writer, so a converter that did
    // this would hang here and not merely fail.
    ASSERT_EQ(mkfifo(dir.join("pipe.srt").c_str(), 0600), 0);
    // A directory can be opened read-only on POSIX systems and fails only when read, so success of
    // the open is not enough to go by.
    ASSERT_EQ(mkdir(dir.join("folder.srt").c_str(), 0700), 0);
    for (const char* name : {"over.vtt", "endless.srt", "pipe.srt", "folder.srt", "missing.srt"}) {
        EXPECT_THROW(runUntilComplete(SubtitleConverter::fileToWebVtt(dir.join(name))), FileError)
            << name;
    }
}

// Inputs that make backtracking patterns or naive rescanning blow up; each must
// convert correctly in one pass.
TEST(SubtitleConverterTest, HostileMegabyteInputsConvert) {
    const std::size_t size = 2 * 1024 * 1024;

    const std::string spaces(size, ' ');
    // Both runs of two million spaces shrink to the single space on each side of the arrow.
    EXPECT_EQ(
        SubtitleConverter::srtToWebVtt("00:00:01,000" + spaces + "-->" + spaces + "00:00:02,000"),
        "WEBVTT\n\n00:00:01.000 --> 00:00:02.000");
    // The near miss comes at the very end: the spaces are scanned before it is known that no arrow
    // follows, and starting again from each space would take quadratic time.
    const std::string noArrow = "00:00:01,000" + spaces + "->";
    EXPECT_EQ(SubtitleConverter::srtToWebVtt(noArrow), "WEBVTT\n\n" + noArrow);
    std::string timesOnly;
    // Each 13-byte repeat is a possible start time without an arrow, which gives about 161,000
    // failed candidates in one text.
    while (timesOnly.size() < size) {
        timesOnly += "00:00:01,000 ";
    }
    EXPECT_EQ(SubtitleConverter::srtToWebVtt(timesOnly), "WEBVTT\n\n" + timesOnly);

    // No brace is ever closed, so looking for the closing one afresh from each opening brace would
    // read the rest of the text two million times.
    const std::string braces(size, '{');
    EXPECT_EQ(SubtitleConverter::assToWebVtt(assDialogue("0:00:01.00", "0:00:02.00", braces)),
              "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n" + braces + "\n\n");
    // Only the first nine commas of the line separate fields; these all belong to the text and
    // must come back complete.
    const std::string commas(size, ',');
    EXPECT_EQ(SubtitleConverter::assToWebVtt(assDialogue("0:00:01.00", "0:00:02.00", commas)),
              "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n" + commas + "\n\n");
    // Two million digits fit no integer type, so the hours have to be carried over as text. Being
    // longer than two digits, they get no padding.
    const std::string longHours(size, '1');
    EXPECT_EQ(
        SubtitleConverter::assToWebVtt(assDialogue(longHours + ":00:00.00", "0:00:02.00", "x")),
        "WEBVTT\n\n" + longHours + ":00:00.000 --> 00:00:02.000\nx\n\n");
}

}  // namespace
}  // namespace pelora
