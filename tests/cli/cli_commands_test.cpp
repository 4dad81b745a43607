/*
 * Runs the command-line front-end as a user would and checks its exit status, standard output and
 * standard error. runCli covers commands that end by themselves: it returns the status and fills
 * the strings it is given. CliProcess covers runs that need their own environment, a wait for a
 * printed line or a signal. Several tests close with cliRootIsEmpty(), which must hold once the
 * commands they started have ended.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_test_fixture.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;
using testing::CliProcess;
using testing::CliTest;
using testing::runCli;
using Json = nlohmann::json;

// Binary mode keeps the bytes as they are, so the result can be compared with a served body. A
// file that cannot be opened gives an empty string and no error.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// curl's output: the response headers, then the body.
struct Fetched {
    std::string headers;
    std::string body;
};
// Both files are read into the result before the scratch directory goes out of scope. curl runs
// without -f, so a 404 still counts as success here and callers have to check the status line in
// the headers.
Fetched curl(const std::string& url, const std::vector<std::string>& extra = {}) {
    const testing::ScratchDir out;
    std::vector<std::string> args = {"curl",          "-s", "-D", out.join("headers"), "-o",
                                     out.join("body")};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(url);
    EXPECT_TRUE(testing::runCommand(args)) << url;
    return {readFile(out.join("headers")), readFile(out.join("body"))};
}

// Listens on 0.0.0.0:port for as long as it exists.
class PortTaker {
  public:
    explicit PortTaker(int port) : listener_(g_socket_listener_new()) {
        // An ASSERT cannot be used in a constructor, so a port that is already taken is recorded
        // as a failure and the test goes on. Ports must fit in 16 bits: 70000 would wrap to 4464.
        EXPECT_TRUE(g_socket_listener_add_inet_port(listener_, static_cast<guint16>(port), nullptr,
                                                    nullptr));
    }
    ~PortTaker() {
        g_socket_listener_close(listener_);
        g_object_unref(listener_);
    }

  private:
    GSocketListener* listener_;
};

TEST_F(CliTest, EveryCommandHasItsHelpWithTheExitStatusesAndTheVersionIsPrinted) {
    for (const std::string command : {"", "serve", "probe", "discover", "cast"}) {
        std::vector<std::string> args;
        // An empty command adds no argument, so --help stands alone and the usage prefix is just
        // the program name.
        if (!command.empty()) {
            args.push_back(command);
        }
        args.push_back("--help");
        std::string out;
        EXPECT_EQ(runCli(dir, args, nullptr, &out), 0) << command;
        EXPECT_TRUE(out.starts_with("Usage: pelora-cli " + command)) << out;
        EXPECT_NE(out.find(" 16  tvRejectedMedia"), std::string::npos) << out;
        EXPECT_NE(out.find(" 22  ambiguousReceiver"), std::string::npos) << out;
    }
    std::string out;
    EXPECT_EQ(runCli(dir, {"--version"}, nullptr, &out), 0);
    EXPECT_EQ(out, "pelora-cli 0.1.0\n");

    // The README lists the same statuses as the help.
    ASSERT_EQ(runCli(dir, {"--help"}, nullptr, &out), 0);
    const std::string readme = readFile(std::string(PELORA_TEST_SOURCE_DIR) + "/../README.md");
    // A help row such as " 16  tvRejectedMedia  ..." is split into number, name and text. The dot
    // does not match a line end, so a match cannot run on into the next row.
    const std::regex row(" {1,2}(\\d+)  (\\w+) +(.+)");
    int rows = 0;
    for (std::sregex_iterator it(out.begin(), out.end(), row), end; it != end; ++it, ++rows) {
        const std::string status = (*it)[1];
        const std::string name = (*it)[2];
        const int number = std::stoi(status);
        // From 10 to 19 the README row must also carry the name, as in "| 16 | `tvRejectedMedia`:
        // "; outside that range, as for 22, the number in its cell is enough.
        const std::string expected = number >= 10 && number < 20
                                         ? "| " + status + " | `" + name + "`: "
                                         : "| " + status + " | ";
        EXPECT_NE(readme.find(expected), std::string::npos) << expected;
    }
    // Without the count, a pattern that no longer matched the help would skip the loop and pass. A
    // status added to the help changes this number.
    EXPECT_EQ(rows, 17);
}

// Bad input: one clear line, a status of its own, nothing started.
TEST_F(CliTest, BadInputEndsWithItsOwnStatusAndOneLine) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::string movie = media("movie.mkv");
    // The rows that name Salon expect the status of the bad file or track, not the 21 of a
    // receiver that is not found, so those checks have to win over the search.
    const std::vector<Case> cases = {
        {{"probe", dir.join("missing.mp4")},
         12,
         "The video \"" + dir.join("missing.mp4") + "\" could not be found."},
        {{"cast", dir.join("missing.mp4"), "--to", "Salon"}, 12, "could not be found"},
        {{"serve", media("notes.txt")}, 20, "is not a video file"},
        {{"probe", media("fake.mp4")}, 20, "holds no video that FFmpeg can read"},
        {{"cast", media("tone.mp4"), "--to", "Salon"}, 20, "holds no video stream"},
        {{"cast", movie, "--to", "Salon", "--audio", "3"},
         23,
         "no audio track \"3\" in \"" + movie +
             "\" (it has 1. Anglais [audio_1], 2. Français (5.1) [audio_2])"},
        {{"cast", movie, "--to", "Salon", "--subtitle", "sub_9"}, 23, "no subtitle track"},
        {{"cast", movie, "--to", "Salon", "--subtitle", media("notes.txt")},
         23,
         "is not a subtitle file"},
        {{"cast", movie, "--to", "Nowhere", "--discover-timeout", "0.3"},
         21,
         "no receiver \"Nowhere\" was found"},
        // Nothing listens on the renderer's port: the session's own failure code.
        {{"cast", movie, "--to", "127.0.0.1", "--family", "dlna"},
         13,
         "Unable to reach your TV. Make sure it is turned on and connected to the same Wi-Fi."},
        {{"cast", movie}, 2, "cast needs --to RECEIVER"},
        {{"cast", movie, "--to", "x", "--family", "tv"}, 2, "--family must be"},
        {{"discover", "--timeout", "soon"}, 2, "--timeout needs a positive number"},
        {{"serve", movie, "--json"}, 2, "unknown option --json for serve"},
    };
    for (const Case& c : cases) {
        std::string err;
        std::string joined;
        for (const auto& arg : c.args) {
            joined += arg + " ";
        }
        EXPECT_EQ(runCli(dir, c.args, &err), c.status) << joined << "\n" << err;
        EXPECT_TRUE(err.starts_with("pelora-cli: ")) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << joined << "\n" << err;
    }
    EXPECT_TRUE(cliRootIsEmpty());
}

TEST_F(CliTest, MessagesFollowTheUserLanguage) {
    const std::string absent = dir.join("absent.mkv");
    CliProcess french(dir, {"probe", absent}, {{"LANG", "fr_CA.UTF-8"}});
    EXPECT_EQ(french.waitForExit(), 12);
    EXPECT_EQ(french.errText(), "pelora-cli: La vidéo « " + absent +
                                    " » est introuvable. Elle a peut-être été déplacée ou "
                                    "supprimée.\n");

    // The language chosen in the window's settings comes first.
    std::filesystem::create_directories(dir.join("data/net.quenlo.pelora"));
    // LANG stays fr_CA in the second run, so the German text can come only from this file.
    dir.writeFile("data/net.quenlo.pelora/app_locale.txt", "de");
    CliProcess german(dir, {"probe", absent}, {{"LANG", "fr_CA.UTF-8"}});
    EXPECT_EQ(german.waitForExit(), 12);
    EXPECT_NE(german.errText().find("Das Video „" + absent + "“ wurde nicht gefunden."),
              std::string::npos)
        << german.errText();
}

TEST_F(CliTest, ProbeReportsTracksWithLabelsAndTheModeOfEveryFamily) {
    std::string out;
    ASSERT_EQ(runCli(dir, {"probe", media("movie.mkv"), "--json"}, nullptr, &out), 0);
    const Json report = Json::parse(out);
    EXPECT_EQ(report["filePath"], media("movie.mkv"));
    EXPECT_EQ(report["title"], "movie");
    EXPECT_GT(report["fileSizeBytes"].get<int>(), 0);
    EXPECT_NEAR(report["durationMs"].get<double>(), 2000, 100);
    EXPECT_EQ(report["width"], 320);
    EXPECT_EQ(report["height"], 240);
    EXPECT_EQ(report["videoCodec"], "h264");
    EXPECT_EQ(report["audioCodec"], "aac");

    // ASSERT rather than EXPECT: report is const, so [] cannot create a missing element and
    // indexing past the end would be undefined.
    ASSERT_EQ(report["audioTracks"].size(), 2u);
    EXPECT_EQ(report["audioTracks"][0]["label"], "Anglais");
    EXPECT_EQ(report["audioTracks"][0]["position"], 1);
    EXPECT_EQ(report["audioTracks"][1]["label"], "Français (5.1)");
    EXPECT_EQ(report["audioTracks"][1]["id"], "audio_2");
    EXPECT_EQ(report["selectedAudioTrackId"], "audio_1");
    // The embedded track, then the side file next to the video, which is selected.
    ASSERT_EQ(report["subtitleTracks"].size(), 2u);
    // The number in an id is not the position in the list: the first subtitle track is sub_3,
    // after audio_1 and audio_2.
    EXPECT_EQ(report["subtitleTracks"][0]["id"], "sub_3");
    EXPECT_EQ(report["subtitleTracks"][0]["label"], "Anglais");
    EXPECT_EQ(report["subtitleTracks"][1]["label"], "movie.srt");
    EXPECT_EQ(report["subtitleTracks"][1]["externalFilePath"], media("movie.srt"));
    EXPECT_EQ(report["selectedSubtitleTrackId"], report["subtitleTracks"][1]["id"]);

    for (const std::string family : {"googleCast", "airPlay", "dlna"}) {
        const Json& plan = report["streamingModes"][family];
        EXPECT_EQ(plan["mode"], "remux") << family;
        EXPECT_EQ(plan["reason"], "Remuxage instantané sans réencodage (.mkv -> HLS)");
    }

    // The text form names the same things.
    ASSERT_EQ(runCli(dir, {"probe", media("clip.mp4")}, nullptr, &out), 0);
    EXPECT_NE(out.find("Resolution  320×240"), std::string::npos) << out;
    EXPECT_NE(out.find("Google Cast  directPlay"), std::string::npos) << out;
    EXPECT_NE(out.find("* 1. Audio 1  [audio_1] aac"), std::string::npos) << out;
}

// A file name may hold any bytes; JSON text must be UTF-8.
TEST_F(CliTest, JsonOutputShowsAFileNameThatIsNotUtf8WithReplacementCharacters) {
    // The byte 0xFF never occurs in UTF-8, yet Linux accepts it in a file name. The escape ends at
    // the dot, which is no hex digit.
    const std::string file = dir.join("caf\xFF.mp4");
    std::filesystem::copy_file(media("clip.mp4"), file);

    std::string out;
    std::string err;
    ASSERT_EQ(runCli(dir, {"probe", file, "--json"}, &err, &out), 0) << err;
    // Parsing is itself a check, since the parser throws on text that is not valid UTF-8. The bad
    // byte comes back as one U+FFFD, so the reported path no longer names the file on disk.
    const Json report = Json::parse(out);
    EXPECT_EQ(report["title"], "caf\uFFFD");
    EXPECT_EQ(report["filePath"], dir.join("caf\uFFFD.mp4"));

    CliProcess cli(dir,
                   {"cast", file, "--to", "Kitchen TV (demo)", "--discover-timeout", "1", "--json"},
                   {{"PELORA_DUMMY_RECEIVERS", "1"}});
    EXPECT_EQ(cli.waitForExit(60s), 0) << cli.errText();
    // back() on an empty list is undefined, so the test stops here when nothing was printed. The
    // last line has to be a JSON object that reports the end.
    ASSERT_FALSE(cli.out().empty()) << cli.errText();
    const Json finished = Json::parse(cli.out().back());
    EXPECT_EQ(finished["status"], "finished") << cli.outText();
    EXPECT_EQ(finished["activeMediaTitle"], "caf\uFFFD") << cli.outText();
}

TEST_F(CliTest, ServeGivesTheFileWithRangesOnTheNextFreePortUntilTerminated) {
    // Taken before the server starts and held to the end of the test, so the server cannot have
    // 8089 and has to move on.
    const PortTaker taken(8089);
    CliProcess serve(dir, {"serve", media("clip.mp4")});
    const auto line =
        serve.waitForLine([](const std::string& l) { return l.starts_with("http"); }, 10s);
    // waitForLine gives the index of the line in out(), or nothing when none came in time, so it
    // is tested before it is dereferenced.
    ASSERT_TRUE(line) << serve.errText();
    const std::string url = serve.out()[*line];
    EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
    EXPECT_EQ(url.find(":8089/"), std::string::npos) << "8089 is taken: " << url;
    EXPECT_TRUE(url.ends_with("/video.mp4")) << url;

    const std::string content = readFile(media("clip.mp4"));
    const Fetched whole = curl(url);
    EXPECT_NE(whole.headers.find("HTTP/1.1 200"), std::string::npos) << whole.headers;
    EXPECT_EQ(whole.body, content);
    // Both ends of an HTTP range are included: 100-1123 is 1123 - 100 + 1 = 1024 bytes, hence
    // substr(100, 1024) below. The number after the slash in Content-Range is the size of the
    // whole file.
    const Fetched part = curl(url, {"-r", "100-1123"});
    EXPECT_NE(part.headers.find("HTTP/1.1 206"), std::string::npos) << part.headers;
    EXPECT_NE(part.headers.find("Content-Range: bytes 100-1123/" + std::to_string(content.size())),
              std::string::npos)
        << part.headers;
    EXPECT_EQ(part.body, content.substr(100, 1024));

    serve.signal(SIGTERM);
    EXPECT_EQ(serve.waitForExit(), 0) << serve.errText();
    EXPECT_TRUE(serve.errText().empty()) << serve.errText();
    EXPECT_TRUE(cliRootIsEmpty());

    // A port given on the command line is the one tried first.
    CliProcess chosen(dir, {"serve", media("clip.mp4"), "--port", "8097"});
    const auto chosenLine =
        chosen.waitForLine([](const std::string& l) { return l.starts_with("http"); }, 10s);
    ASSERT_TRUE(chosenLine) << chosen.errText();
    EXPECT_NE(chosen.out()[*chosenLine].find(":8097/media/"), std::string::npos);
    chosen.signal(SIGINT);
    EXPECT_EQ(chosen.waitForExit(), 0);
}

TEST_F(CliTest, LeavesTheDirectoriesOfRunningProcessesAloneAndLogsOnlyWhenAsked) {
    namespace fs = std::filesystem;
    // Linux process numbers stay below 4194304, so no running process can own 99999999, while the
    // test's own number stays alive for as long as the test runs.
    const std::string ended = cliRoot() + "/99999999";
    const std::string running = cliRoot() + "/" + std::to_string(getpid());
    fs::create_directories(ended + "/0badcafe");
    fs::create_directories(running + "/deadbeef");

    std::string err;
    EXPECT_EQ(runCli(dir, {"probe", media("clip.mp4"), "--verbose"}, &err), 0);
    EXPECT_FALSE(fs::exists(ended));
    EXPECT_TRUE(fs::exists(running + "/deadbeef"));
    EXPECT_NE(err.find("I [CliRuntime] Répertoire d'un processus terminé supprimé : " + ended),
              std::string::npos)
        << err;

    // err still holds the log of the first run, so this also needs runCli to replace the text
    // rather than append to it.
    EXPECT_EQ(runCli(dir, {"probe", media("clip.mp4")}, &err), 0);
    EXPECT_EQ(err, "");
    // The commands leave this directory alone because its process is alive, so the test has to
    // remove it itself.
    fs::remove_all(running);
}

}  // namespace
}  // namespace pelora
