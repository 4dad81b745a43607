/*
 * Checks SrtWriter::fromWebVtt, which turns WebVTT text into SubRip text, by comparing whole
 * output strings. The first test feeds it what SubtitleConverter::srtToWebVtt produced and expects
 * the original bytes back. The second runs a table of hand-written WebVTT inputs, where anything
 * that is not a well-timed cue must vanish.
 */
#include "features/playlist/data/srt_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "features/playlist/data/subtitle_converter.h"

namespace pelora {
namespace {

TEST(SrtWriterTest, ASubRipFileSurvivesTheTripThroughWebVtt) {
    const std::string srt =
        "1\n00:00:00,000 --> 00:00:01,500\nBonjour\n\n2\n00:00:01,500 --> 00:00:03,000\n"
        "<i>Au revoir</i>\nà demain\n\n3\n01:02:03,004 --> 01:02:05,000\nFin\n";
    EXPECT_EQ(SrtWriter::fromWebVtt(SubtitleConverter::srtToWebVtt(srt)), srt);
}

TEST(SrtWriterTest, WebVttCuesBecomeNumberedSubRipCues) {
    struct Case {
        const char* name;
        std::string webVtt;
        std::string srt;
    };
    // Numbers are counted afresh: the identifier intro is dropped, and after two malformed cues
    // the kept one is still 1. Hours are filled in when absent, so 00:01.000 becomes 00:00:01,000.
    const std::vector<Case> cases = {
        {"short times, identifiers and settings",
         "WEBVTT - Titre\n\nintro\n00:01.000 --> 00:02.500 align:start line:0\nSalut\n\n"
         "00:03.000 --> 00:04.000\nÇa va\n",
         "1\n00:00:01,000 --> 00:00:02,500\nSalut\n\n2\n00:00:03,000 --> 00:00:04,000\nÇa va\n"},
        {"notes, styles and regions dropped; CRLF read",
         "WEBVTT\r\n\r\nNOTE a --> b\r\n\r\nSTYLE\r\n::cue { color: red }\r\n\r\n"
         "REGION\r\nid:r\r\n\r\n00:00:01.000 --> 00:00:02.000\r\nHi\r\n",
         "1\n00:00:01,000 --> 00:00:02,000\nHi\n"},
        {"malformed timings skipped",
         "WEBVTT\n\n00:01 --> 00:02\nno millis\n\nx.000 --> 00:02.000\nbad\n\n"
         "00:00:05.000 --> 00:00:06.000\nkept\n",
         "1\n00:00:05,000 --> 00:00:06,000\nkept\n"},
        {"only a header", "WEBVTT\n\n", ""},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SrtWriter::fromWebVtt(c.webVtt), c.srt) << c.name;
    }
}

}  // namespace
}  // namespace pelora
