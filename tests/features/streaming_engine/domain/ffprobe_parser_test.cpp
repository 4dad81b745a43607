/*
 * Feeds ffprobe JSON to FfprobeParser::parse and compares the resulting ProbeResult: track labels,
 * duration, video data and codecs. Small reports are assembled from stream and format fragments,
 * so an expected value depends on a handful of fields. The last case runs ffmpeg and ffprobe to
 * get a genuine report, and is skipped where either is not installed. Unusable durations give an
 * empty field, while a report of the wrong overall shape raises FormatError.
 */
#include "features/streaming_engine/domain/ffprobe_parser.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/async/errors.h"
#include "core/utils/glib_string.h"
#include "support/scratch_dir.h"

namespace pelora {
namespace {

using std::chrono::milliseconds;

// Takes the inside of the streams array, without brackets, and a complete JSON value for format.
// An empty streams string therefore gives an empty array, and format can also be null.
std::string report(const std::string& streams, const std::string& format = "{}") {
    return R"({"format": )" + format + R"(, "streams": [)" + streams + "]}";
}

std::vector<std::string> labelsOf(const std::vector<MediaTrack>& tracks) {
    std::vector<std::string> labels;
    for (const MediaTrack& t : tracks) {
        labels.push_back(t.label);
    }
    return labels;
}

TEST(FfprobeParserTest, LabelsTracksInFrenchAndKeepsLabelsUnique) {
    struct Case {
        std::string name;
        std::string streams;
        std::vector<std::string> audio;
        std::vector<std::string> subtitles;
    };
    const std::string eng = R"("tags": {"language": "eng"})";
    // A label comes from the trimmed title, else the language, else the position. The position
    // counts tracks of the same kind from 1, not ffprobe's index: the subtitles at indexes 3 and 4
    // become Sous-titre 2 and 3, after the Spanish one. Skipped streams take no position, so the
    // audio at index 4 in that case is Audio 1. Labels that are still equal at the end all get a
    // number, the first included, as with Anglais #1 and Anglais #2.
    const std::vector<Case> cases = {
        {"5.1 tells two tracks apart",
         R"({"index": 1, "codec_type": "audio", )" + eng + R"(},
            {"index": 2, "codec_type": "audio", "channels": 6, )" +
             eng + "}",
         {"Anglais", "Anglais (5.1)"},
         {}},
        {"equal labels are numbered",
         R"({"index": 1, "codec_type": "audio", "channels": 2, )" + eng + R"(},
            {"index": 2, "codec_type": "audio", "channels": 2, )" +
             eng + R"(},
            {"index": 3, "codec_type": "audio", "tags": {"language": "fre"}})",
         {"Anglais #1", "Anglais #2", "Français"},
         {}},
        {"trimmed title wins over the language",
         R"({"index": 1, "codec_type": "audio", "tags": {"language": "eng", "title": "  Commentary  "}},
            {"index": 2, "codec_type": "audio", "tags": {"language": "eng", "title": "   "}})",
         {"Commentary", "Anglais"},
         {}},
        {"undetermined language falls back to the position",
         R"({"index": 1, "codec_type": "audio", "tags": {"language": "fra"}},
            {"index": 2, "codec_type": "audio", "tags": {"language": " und "}},
            {"index": 3, "codec_type": "audio", "tags": {"language": ""}})",
         {"Français", "Audio 2", "Audio 3"},
         {}},
        {"unknown and mixed-case codes",
         R"({"index": 1, "codec_type": "audio", "tags": {"language": "rus"}},
            {"index": 2, "codec_type": "audio", "tags": {"language": " DE "}})",
         {"RUS", "Allemand"},
         {}},
        {"subtitles never get 5.1 and count on their own",
         R"({"index": 1, "codec_type": "audio"},
            {"index": 2, "codec_type": "subtitle", "channels": 6, "tags": {"language": "spa"}},
            {"index": 3, "codec_type": "subtitle"},
            {"index": 4, "codec_type": "subtitle"})",
         {"Audio 1"},
         {"Espagnol", "Sous-titre 2", "Sous-titre 3"}},
        {"streams without index or of other types are skipped",
         R"({"codec_type": "audio", "tags": {"language": "eng"}},
            {"index": 1, "codec_type": "data"},
            {"index": 2, "codec_type": "attachment"},
            {"index": "3", "codec_type": "subtitle"},
            {"index": 4, "codec_type": "audio"})",
         {"Audio 1"},
         {}},
        {"a title equal to a generated label is numbered with it",
         R"({"index": 1, "codec_type": "audio", "tags": {"title": "Audio 2"}},
            {"index": 2, "codec_type": "audio"})",
         {"Audio 2 #1", "Audio 2 #2"},
         {}},
    };
    for (const Case& c : cases) {
        const ProbeResult result = FfprobeParser::parse(report(c.streams));
        EXPECT_EQ(labelsOf(result.audioTracks), c.audio) << c.name;
        EXPECT_EQ(labelsOf(result.subtitleTracks), c.subtitles) << c.name;
    }
}

// Two-letter and three-letter codes lead to the same name, and both three-letter forms of a
// language count, such as fra and fre or deu and ger.
TEST(FfprobeParserTest, NamesEveryMappedLanguage) {
    const std::vector<std::pair<std::string, std::string>> names = {
        {"fra", "Français"},  {"fre", "Français"}, {"fr", "Français"},  {"eng", "Anglais"},
        {"en", "Anglais"},    {"spa", "Espagnol"}, {"es", "Espagnol"},  {"ita", "Italien"},
        {"it", "Italien"},    {"deu", "Allemand"}, {"ger", "Allemand"}, {"de", "Allemand"},
        {"por", "Portugais"}, {"pt", "Portugais"}, {"jpn", "Japonais"}, {"ja", "Japonais"},
        {"ara", "Arabe"},     {"ar", "Arabe"},
    };
    for (const auto& [code, name] : names) {
        // The raw string is broken around the code so that it lands between the quotes of the
        // language value. A single subtitle track keeps the name free of a number.
        const auto result = FfprobeParser::parse(report(
            R"({"index": 0, "codec_type": "subtitle", "tags": {"language": ")" + code + R"("}})"));
        EXPECT_EQ(labelsOf(result.subtitleTracks), std::vector<std::string>{name}) << code;
    }
}

TEST(FfprobeParserTest, ReadsDurationAsRoundedMilliseconds) {
    struct Case {
        std::string format;
        std::optional<milliseconds> expected;
    };
    // The value is in seconds, as text or as a number, and is rounded to the nearest millisecond:
    // 12.3456 s is 12345.6 ms and gives 12346, and 0.0005 s is half a millisecond and gives 1.
    // Blanks around the text are accepted, trailing letters are not. Zero, negative and infinite
    // values count as no duration. 1e400 is beyond a double, while 1e300 fits in a double but not
    // in a 64-bit millisecond count.
    const std::vector<Case> cases = {
        {R"({"duration": "12.3456"})", milliseconds(12346)},
        {R"({"duration": "5400.123000"})", milliseconds(5400123)},
        {R"({"duration": "0.0005"})", milliseconds(1)},
        {R"({"duration": 2.5})", milliseconds(2500)},
        {R"({"duration": 3})", milliseconds(3000)},
        {R"({"duration": " 4.0 "})", milliseconds(4000)},
        {R"({"duration": "0"})", std::nullopt},
        {R"({"duration": "N/A"})", std::nullopt},
        {R"({"duration": "-3.5"})", std::nullopt},
        {R"({"duration": "12abc"})", std::nullopt},
        {R"({"duration": "inf"})", std::nullopt},
        {R"({"duration": "1e400"})", std::nullopt},
        {R"({"duration": "1e300"})", std::nullopt},
        {R"({"duration": true})", std::nullopt},
        {"{}", std::nullopt},
        {"null", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FfprobeParser::parse(report("", c.format)).duration, c.expected) << c.format;
    }
}

// The mjpeg stream comes first but is flagged attached_pic, so the stream at index 1 is taken and
// the h264 one after it is ignored.
TEST(FfprobeParserTest, TakesTheFirstVideoStreamThatIsNoCoverPicture) {
    const ProbeResult result = FfprobeParser::parse(report(R"(
        {"index": 0, "codec_type": "video", "codec_name": "mjpeg", "width": 600, "height": 600,
         "disposition": {"attached_pic": 1}},
        {"index": 1, "codec_type": "video", "codec_name": "HEVC", "width": 3840, "height": 2160.0},
        {"index": 2, "codec_type": "video", "codec_name": "h264", "width": 640, "height": 360},
        {"index": 3, "codec_type": "audio", "codec_name": "EAC3", "disposition": {"default": 1},
         "tags": {"language": "ENG"}},
        {"index": 4, "codec_type": "subtitle", "codec_name": "subrip", "disposition": {"default": 0}}
    )"));
    EXPECT_EQ(result.videoCodec, "hevc");
    EXPECT_EQ(result.width, 3840);
    // The report writes 2160.0, so a whole number in floating-point form must be read too.
    EXPECT_EQ(result.height, 2160);
    EXPECT_EQ(result.primaryAudioCodec(), "eac3");
    // The id is built from the kind and ffprobe's stream index, here audio and 3, and the codec
    // and language are lower-cased. Comparing whole tracks also checks the fields not written
    // here, which must hold their defaults.
    EXPECT_EQ(result.audioTracks, (std::vector<MediaTrack>{{.id = "audio_3",
                                                            .type = MediaTrackType::audio,
                                                            .label = "Anglais",
                                                            .language = "eng",
                                                            .codec = "eac3",
                                                            .streamIndex = 3,
                                                            .isDefault = true}}));
    EXPECT_EQ(result.subtitleTracks, (std::vector<MediaTrack>{{.id = "sub_4",
                                                               .type = MediaTrackType::subtitle,
                                                               .label = "Sous-titre 1",
                                                               .codec = "subrip",
                                                               .streamIndex = 4}}));
}

TEST(FfprobeParserTest, AudioOnlyAndEmptyReportsGiveAbsentVideoData) {
    const ProbeResult audioOnly = FfprobeParser::parse(report(
        R"({"index": 0, "codec_type": "audio", "codec_name": "mp3"},
           {"index": 1, "codec_type": "audio", "codec_name": "aac"})"));
    EXPECT_FALSE(audioOnly.videoCodec || audioOnly.width || audioOnly.height);
    // The first audio stream gives the primary codec; the aac one after it does not count.
    EXPECT_EQ(audioOnly.primaryAudioCodec(), "mp3");

    // Missing keys and null values are treated alike, as an empty report.
    for (const std::string text : {"{}", R"({"format": null, "streams": null})"}) {
        EXPECT_EQ(FfprobeParser::parse(text), ProbeResult{}) << text;
        EXPECT_FALSE(FfprobeParser::parse(text).primaryAudioCodec());
    }
}

TEST(FfprobeParserTest, MalformedReportsRaiseFormatError) {
    // Several of these are valid JSON of the wrong shape. The top level must be an object, streams
    // an array of objects and format an object. One bad element is enough to reject the report,
    // even after a well-formed stream.
    for (const std::string text :
         {"", "not json", R"({"streams": [)", "[]", "42", R"({"streams": [1]})",
          R"({"streams": [{"index": 0}, "x"]})", R"({"streams": {}})", R"({"format": []})",
          R"({"format": "x"})"}) {
        EXPECT_THROW(FfprobeParser::parse(text), FormatError) << text;
    }
}

// The report of the real ffprobe on a file made for the test.
TEST(FfprobeParserTest, ParsesTheReportOfRealFfprobe) {
    const GCharPtr ffmpeg(g_find_program_in_path("ffmpeg"));
    const GCharPtr ffprobe(g_find_program_in_path("ffprobe"));
    if (!ffmpeg || !ffprobe) {
        GTEST_SKIP() << "ffmpeg or ffprobe is not installed";
    }
    testing::ScratchDir dir;
    dir.writeFile("sub.srt", "1\n00:00:00,000 --> 00:00:00,500\nBonjour\n");
    // These strings must outlive the argument arrays, which hold only pointers into them.
    const std::string media = dir.join("clip.mkv");
    const std::string srt = dir.join("sub.srt");
    // Mapping the four inputs in order fixes the stream indexes: video 0, plain sine 1, 5.1 sine 2
    // and subtitles 3. Both audio tracks are tagged eng, so the channel count has to tell them
    // apart. The final nullptr ends the argument list for g_spawn_sync.
    const char* make[] = {"ffmpeg",
                          "-v",
                          "error",
                          "-f",
                          "lavfi",
                          "-i",
                          "testsrc=size=160x120:rate=10:duration=1",
                          "-f",
                          "lavfi",
                          "-i",
                          "sine=duration=1",
                          "-f",
                          "lavfi",
                          "-i",
                          "sine=duration=1,aformat=channel_layouts=5.1",
                          "-i",
                          srt.c_str(),
                          "-map",
                          "0",
                          "-map",
                          "1",
                          "-map",
                          "2",
                          "-map",
                          "3",
                          "-c:v",
                          "mpeg4",
                          "-c:a",
                          "aac",
                          "-c:s",
                          "srt",
                          "-metadata:s:a:0",
                          "language=eng",
                          "-metadata:s:a:1",
                          "language=eng",
                          "-metadata:s:s:0",
                          "language=fre",
                          media.c_str(),
                          nullptr};
    gint status = 0;
    ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(make), nullptr, G_SPAWN_SEARCH_PATH,
                             nullptr, nullptr, nullptr, nullptr, &status, nullptr));
    // The call above reports only whether the program could be run; its exit status needs this
    // second check.
    ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr));

    const char* probe[] = {"ffprobe",       "-v",          "quiet",
                           "-print_format", "json",        "-show_format",
                           "-show_streams", media.c_str(), nullptr};
    gchar* out = nullptr;
    ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(probe), nullptr, G_SPAWN_SEARCH_PATH,
                             nullptr, nullptr, &out, nullptr, &status, nullptr));
    const std::string json = takeGlibString(out);

    const ProbeResult result = FfprobeParser::parse(json);
    EXPECT_EQ(result.videoCodec, "mpeg4");
    EXPECT_EQ(result.width, 160);
    EXPECT_EQ(result.height, 120);
    ASSERT_TRUE(result.duration);
    // Audio is encoded in whole frames, so the file can last slightly longer than its nominal
    // second; 100 ms either way is allowed.
    EXPECT_NEAR(std::chrono::duration_cast<milliseconds>(*result.duration).count(), 1000, 100);
    EXPECT_EQ(labelsOf(result.audioTracks), (std::vector<std::string>{"Anglais", "Anglais (5.1)"}));
    EXPECT_EQ(result.audioTracks.at(1).id, "audio_2");
    EXPECT_EQ(result.audioTracks.at(1).streamIndex, 2);
    EXPECT_EQ(result.primaryAudioCodec(), "aac");
    EXPECT_EQ(labelsOf(result.subtitleTracks), std::vector<std::string>{"Français"});
    // The only subtitle track has stream index 3, which shows that the id does not count tracks
    // per kind.
    EXPECT_EQ(result.subtitleTracks.at(0).id, "sub_3");
    // ffmpeg is asked for srt, but ffprobe reports the codec as subrip.
    EXPECT_EQ(result.subtitleTracks.at(0).codec, "subrip");
}

}  // namespace
}  // namespace pelora
