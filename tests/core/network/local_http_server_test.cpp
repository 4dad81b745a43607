/*
 * Runs the local HTTP server and checks its replies as real clients see them: libsoup through
 * fetch(), requests written by hand over LoopbackConnection, and curl as a child process. Server,
 * in-process clients and bridges share one main loop, so a request advances only while a test runs
 * that loop. Tests register files, playlists, subtitles or live bridges, then compare status,
 * headers and bytes. Raw sockets serve where libsoup would hide the detail, such as a half-read
 * transfer or a missing chunk end. The fixture starts the server before each test body, because
 * URLs exist only while it runs.
 */
#include "core/network/local_http_server.h"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/async/errors.h"
#include "core/async/main_loop.h"
#include "core/network/live_ts_stream_bridge.h"
#include "core/utils/glib_string.h"
#include "http_test_support.h"
#include "support/log_capture.h"
#include "support/scratch_dir.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;
using testing::HttpReply;
using testing::LoopbackConnection;

constexpr size_t kMiB = 1024 * 1024;

std::string pattern(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        // The i / 509 term shifts the sequence: offset 0 gives 0, while offset 512 gives (6656 +
        // 1) % 256 = 1, so a block put in the wrong place is visible.
        data[i] = static_cast<char>((i * 13 + i / 509) % 256);
    }
    return data;
}

std::shared_ptr<LocalIpResolver> noLanAddress() {
    return std::make_shared<LocalIpResolver>([] { return std::vector<NetworkInterface>{}; });
}

// The status line and headers of a raw HTTP/1.x reply, and what followed them.
struct RawReply {
    std::string head;
    std::string body;
};
RawReply splitRaw(const std::string& raw) {
    const auto end = raw.find("\r\n\r\n");
    if (end == std::string::npos) {
        // Without a blank line the headers are incomplete, so everything received counts as head
        // and a failing test can print it.
        return {raw, ""};
    }
    // The head keeps the CRLF of its last header and loses the blank line. For A, two CRLFs and B,
    // the match is at 1: the head is the first 3 characters and the body starts at 5.
    return {raw.substr(0, end + 2), raw.substr(end + 4)};
}

// Runs curl without blocking the loop the server runs on; yields its standard output.
Task<std::string> curl(std::vector<std::string> args) {
    // curl gives up after 20 seconds, so a reply that does not end gives a failed comparison
    // instead of a hung test.
    std::vector<const char*> argv{"curl", "-s", "--max-time", "20"};
    for (const auto& arg : args) {
        // argv borrows these pointers. args is a by-value coroutine parameter, so the strings stay
        // in place until the child has been started.
        argv.push_back(arg.c_str());
    }
    // g_subprocess_newv() finds the end of the arguments by this null.
    argv.push_back(nullptr);
    GError* error = nullptr;
    auto process = GObjectPtr<GSubprocess>::adopt(
        g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error));
    throwIfGError(error, ErrorContext::generic);
    auto done = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
        g_subprocess_communicate_utf8_async(process.get(), nullptr, nullptr, cb, data);
    });
    char* out = nullptr;
    // Only the output is taken. curl's exit status is not checked, so a failed transfer shows up
    // as text that differs from the expected one.
    g_subprocess_communicate_utf8_finish(process.get(), done.get(), &out, nullptr, &error);
    throwIfGError(error, ErrorContext::generic);
    co_return takeGlibString(out);
}

class LocalHttpServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Port 0 asks for any free port, so the tests depend on no fixed number; the one given is
        // read back from status.
        server = std::make_shared<LocalHttpServer>(noLanAddress(),
                                                   LocalHttpServerOptions{.preferredPort = 0});
        status = runUntilComplete(server->start());
        ASSERT_TRUE(status.isRunning) << status.error.value_or("");
    }
    void TearDown() override {
        // Bridges go first so that live responses end, then the session lets go of its
        // connections, then the server stops. The drain runs callbacks that these steps left
        // queued.
        for (auto& bridge : bridges) {
            runUntilComplete(bridge->close());
        }
        session.reset();
        runUntilComplete(server->stop());
        drainPendingEvents();
    }

    // value() throws when there is no base URL, so this works only between start() and stop().
    std::string url(const std::string& path) const { return server->baseUrl().value() + path; }
    int port() const { return status.port.value(); }

    HttpReply fetch(const std::string& path, testing::HeaderList headers = {},
                    const std::string& method = "GET") {
        // The loop that waits for this reply also runs the server, so one call drives both sides
        // to the end.
        return runUntilComplete(testing::httpRequest(session.get(), method, url(path), headers));
    }

    std::string writeFile(const std::string& name, const std::string& content) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is returned.
        std::ofstream(dir.join(name), std::ios::binary) << content;
        return dir.join(name);
    }

    std::shared_ptr<LiveTsStreamBridge> newBridge(
        size_t clientQueueLimit = ChunkStream::kDefaultQueueLimit) {
        // The fixture keeps its own reference, so TearDown() can close bridges that a test only
        // passed on to the server.
        bridges.push_back(runUntilComplete(LiveTsStreamBridge::create({}, clientQueueLimit)));
        return bridges.back();
    }

    testing::ScratchDir dir;
    std::shared_ptr<LocalHttpServer> server;
    LocalServerStatus status;
    GObjectPtr<SoupSession> session = testing::newSession();
    std::vector<std::shared_ptr<LiveTsStreamBridge>> bridges;
};

TEST_F(LocalHttpServerTest, AdvertisesLoopbackWithoutLanAddressAndBuildsEveryUrl) {
    EXPECT_EQ(status.host, "127.0.0.1");
    EXPECT_GT(port(), 0);
    EXPECT_FALSE(status.error);
    const std::string base = "http://127.0.0.1:" + std::to_string(port());
    EXPECT_EQ(status.baseUrl(), base);
    EXPECT_EQ(server->baseUrl(), base);

    // The URL takes the last extension in lower case: Holiday.Movie.MKV gives video.mkv, and
    // README gives plain video. The path need not exist for a URL to be given.
    EXPECT_EQ(server->registerMediaFile("a1", "/videos/Holiday.Movie.MKV"),
              base + "/media/a1/video.mkv");
    EXPECT_EQ(server->registerMediaFile("a2", "/videos/README"), base + "/media/a2/video");
    EXPECT_EQ(server->registerHlsSession("s1", "/tmp/s1"), base + "/hls/s1/index.m3u8");
    EXPECT_EQ(server->registerLiveStream("s2", newBridge()), base + "/stream/s2/video.ts");
    EXPECT_EQ(server->registerWebVttSubtitle("t1", "WEBVTT\n"), base + "/subtitles/t1.vtt");

    // A second start changes nothing.
    EXPECT_EQ(runUntilComplete(server->start()), status);
}

TEST_F(LocalHttpServerTest, RegistrationsOutliveStopAndStartWhileUrlsNeedARunningServer) {
    const std::string file = writeFile("clip.mp4", "0123456789");
    auto stopped = std::make_shared<LocalHttpServer>(noLanAddress(),
                                                     LocalHttpServerOptions{.preferredPort = 0});
    EXPECT_FALSE(stopped->baseUrl());
    EXPECT_EQ(stopped->registerMediaFile("m", file), std::nullopt) << "stored, but no URL yet";

    const auto started = runUntilComplete(stopped->start());
    ASSERT_TRUE(started.isRunning);
    const auto get = [&](const std::string& base) {
        return runUntilComplete(
            testing::httpRequest(session.get(), "GET", base + "/media/m/video.mp4"));
    };
    // The file was registered before the first start, so this reply shows that the entry was kept
    // although no URL could be given then.
    EXPECT_EQ(get(*stopped->baseUrl()).body, "0123456789");

    runUntilComplete(stopped->stop());
    runUntilComplete(stopped->stop());
    EXPECT_FALSE(stopped->baseUrl());
    EXPECT_FALSE(stopped->isRunning());
    EXPECT_THROW(get(*started.baseUrl()), SocketError) << "nothing listens any more";

    ASSERT_TRUE(runUntilComplete(stopped->start()).isRunning);
    // With port 0 the restarted server may get another number, so the base URL is asked for again
    // rather than reused.
    EXPECT_EQ(get(*stopped->baseUrl()).body, "0123456789");
    runUntilComplete(stopped->stop());
}

TEST(LocalHttpServerPort, TakenPreferredPortFallsBackToAFreeOneThatEveryUrlReports) {
    // Occupy a port the way another program would.
    auto blocker = GObjectPtr<GSocketListener>::adopt(g_socket_listener_new());
    GError* error = nullptr;
    // GLib picks a free port and keeps it bound, so the number is in use when the server asks for
    // it.
    const guint16 taken = g_socket_listener_add_any_inet_port(blocker.get(), nullptr, &error);
    ASSERT_EQ(error, nullptr);

    // Must exist before start(), or the two messages checked below would be logged unseen.
    testing::LogCapture logs;
    auto lan = std::make_shared<LocalIpResolver>([] {
        // docker0 comes first in the list, so simply taking the first address would fail the check
        // for the eth0 one.
        return std::vector<NetworkInterface>{{"docker0", {"172.17.0.1"}},
                                             {"eth0", {"192.168.1.20"}}};
    });
    auto server =
        std::make_shared<LocalHttpServer>(lan, LocalHttpServerOptions{.preferredPort = taken});
    const LocalServerStatus status = runUntilComplete(server->start());
    ASSERT_TRUE(status.isRunning);
    ASSERT_TRUE(status.port);
    EXPECT_NE(*status.port, taken);
    EXPECT_EQ(status.host, "192.168.1.20") << "the LAN address is advertised";
    const std::string base = "http://192.168.1.20:" + std::to_string(*status.port);
    EXPECT_EQ(server->baseUrl(), base);
    EXPECT_EQ(server->registerHlsSession("s", "/tmp"), base + "/hls/s/index.m3u8");
    EXPECT_TRUE(logs.contains("LocalHttpServer: Port " + std::to_string(taken) +
                              " indisponible, attribution d'un port libre."));
    EXPECT_TRUE(logs.contains("Serveur HTTP démarré sur " + base));

    // Bound to every interface, so loopback reaches it too.
    auto session = testing::newSession();
    // The advertised address comes from the resolver above and need not exist on this machine, so
    // the request uses loopback with the port that status reports.
    const std::string local = "http://127.0.0.1:" + std::to_string(*status.port);
    EXPECT_EQ(
        runUntilComplete(testing::httpRequest(session.get(), "GET", local + "/health")).status,
        200u);
    session.reset();
    runUntilComplete(server->stop());
    g_socket_listener_close(blocker.get());
    drainPendingEvents();
}

TEST_F(LocalHttpServerTest, HealthCountsMediaAndHlsAndEveryReplyCarriesTheCommonHeaders) {
    // These files do not have to exist: /health counts registrations, not what is on disk.
    server->registerMediaFile("m1", "/nowhere/a.mp4");
    server->registerMediaFile("m1", "/nowhere/b.mp4");  // replaces, not a second entry
    server->registerMediaFile("m2", "/nowhere/c.mp4");
    server->registerHlsSession("h1", "/nowhere");
    server->registerLiveStream("l1", newBridge());
    server->registerWebVttSubtitle("t1", "WEBVTT\n");

    const HttpReply health = fetch("/health");
    EXPECT_EQ(health.status, 200u);
    // m1, registered twice, and m2 make two media entries. The live stream and the subtitle appear
    // in neither count.
    EXPECT_EQ(health.body, R"({"status":"ok","app":"Pelora","mediaCount":2,"hlsSessions":1})");
    EXPECT_EQ(health.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(health.header("Content-Length"), std::to_string(health.body.size()));

    server->unregisterMediaFile("m2");
    server->unregisterHlsSession("h1");
    EXPECT_EQ(fetch("/health").body,
              R"({"status":"ok","app":"Pelora","mediaCount":1,"hlsSessions":0})");

    // One case for each kind of answer: a route, an unknown path, OPTIONS and a refused method.
    // The common headers must be on all four.
    for (const auto& [method, path, expected] :
         std::vector<std::tuple<std::string, std::string, guint>>{
             {"GET", "/health", 200},
             {"GET", "/nothing", 404},
             {"OPTIONS", "/media/m1/video.mp4", 204},
             {"DELETE", "/health", 405}}) {
        const HttpReply reply = fetch(path, {}, method);
        SCOPED_TRACE(method + " " + path);
        EXPECT_EQ(reply.status, expected);
        EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(reply.header("Access-Control-Allow-Methods"), "GET, HEAD, OPTIONS");
        EXPECT_EQ(reply.header("Access-Control-Allow-Headers"),
                  "Origin, Content-Type, Accept, Range");
        EXPECT_EQ(reply.header("Access-Control-Expose-Headers"),
                  "Content-Length, Content-Range, Accept-Ranges");
        EXPECT_EQ(reply.header("Server"), "Pelora/1.0");
        // header() returns only the first match, so a doubled Server line would pass the check
        // above; the count catches it.
        EXPECT_EQ(reply.headerCount("Server"), 1);
    }
}

TEST_F(LocalHttpServerTest, ByteRangesOfATenThousandByteFile) {
    const std::string content = pattern(10000);
    server->registerMediaFile("m", writeFile("movie.mkv", content));

    struct Case {
        std::string range;
        guint status;
        std::string contentRange;  // "" when absent
        int64_t start;
        int64_t end;  // inclusive; the body, when there is one
    };
    // A suffix counts back from the end: -500 starts at 10000 - 500 = 9500, and -20000 is clamped
    // to 0. An end past the file is clamped to 9999, while a start at 10000 has no byte to give
    // and yields 416. Of several ranges the first is served. Spaces are accepted, but the unit
    // must be bytes in lower case, and a number with too many digits is refused, not clamped.
    const std::vector<Case> cases{
        {"bytes=0-99", 206, "bytes 0-99/10000", 0, 99},
        {"bytes=9990-", 206, "bytes 9990-9999/10000", 9990, 9999},
        {"bytes=-500", 206, "bytes 9500-9999/10000", 9500, 9999},
        {"bytes=-20000", 206, "bytes 0-9999/10000", 0, 9999},
        {"bytes=500-99999", 206, "bytes 500-9999/10000", 500, 9999},
        {"bytes=0-9,20-29", 206, "bytes 0-9/10000", 0, 9},
        {" bytes= 7 - 7 ", 206, "bytes 7-7/10000", 7, 7},
        {"bytes=10000-", 416, "bytes */10000", 0, -1},
        {"bytes=500-400", 416, "bytes */10000", 0, -1},
        {"bytes=-0", 416, "bytes */10000", 0, -1},
        {"bytes=-", 416, "bytes */10000", 0, -1},
        {"bytes=abc-", 416, "bytes */10000", 0, -1},
        {"items=0-1", 416, "bytes */10000", 0, -1},
        {"Bytes=0-1", 416, "bytes */10000", 0, -1},
        {"bytes=0-99999999999999999999999", 416, "bytes */10000", 0, -1},
        {"bytes=5", 416, "bytes */10000", 0, -1},
        {"", 200, "", 0, 9999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("Range: [" + c.range + "]");
        // The last case sends an empty Range value, which must act like no range: status 200 and
        // the whole file.
        const HttpReply reply = fetch("/media/m/video.mkv", {{"Range", c.range}});
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.header("Content-Range").value_or(""), c.contentRange);
        // In the 416 cases end is -1 and start is 0, so the length is -1 - 0 + 1 = 0 and the
        // expected body is empty.
        const std::string expected = content.substr(c.start, c.end - c.start + 1);
        EXPECT_EQ(reply.body.size(), expected.size());
        EXPECT_TRUE(reply.body == expected);
        if (c.status != 416) {
            EXPECT_EQ(reply.header("Content-Length"), std::to_string(expected.size()));
        }
        // These checks cover the 416 replies as well: the media headers do not depend on a usable
        // range.
        EXPECT_EQ(reply.header("Content-Type"), "video/x-matroska");
        EXPECT_EQ(reply.header("Accept-Ranges"), "bytes");
        EXPECT_EQ(reply.header("transferMode.dlna.org"), "Streaming");
        EXPECT_EQ(reply.header("contentFeatures.dlna.org"),
                  "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000");
    }

    server->registerMediaFile("empty", writeFile("empty.mp4", ""));
    // An empty file has no byte at position 0, so even an open range from the start cannot be met,
    // while the plain GET below succeeds with length 0.
    const HttpReply empty = fetch("/media/empty/video.mp4", {{"Range", "bytes=0-"}});
    EXPECT_EQ(empty.status, 416u);
    EXPECT_EQ(empty.header("Content-Range"), "bytes */0");
    const HttpReply whole = fetch("/media/empty/video.mp4");
    EXPECT_EQ(whole.status, 200u);
    EXPECT_EQ(whole.header("Content-Length"), "0");
}

TEST_F(LocalHttpServerTest, LargeFilesAndRangesAcrossChunksArriveIntact) {
    // The size is odd, so the file ends inside a block for any even block size.
    const std::string content = pattern(5 * kMiB + 12345);
    server->registerMediaFile("big", writeFile("big.ts", content));

    const HttpReply whole = fetch("/media/big/video.ts");
    EXPECT_EQ(whole.status, 200u);
    EXPECT_EQ(whole.header("Content-Type"), "video/mp2t");
    EXPECT_EQ(whole.body.size(), content.size());
    EXPECT_TRUE(whole.body == content);

    // The range starts 10 bytes before the 1 MiB mark and ends 10 bytes past the 3 MiB mark:
    // 1048566 to 3145738, which is 2097173 bytes because both ends count.
    const int64_t from = kMiB - 10;
    const int64_t to = 3 * kMiB + 10;
    const HttpReply part =
        fetch("/media/big/video.ts",
              {{"Range", "bytes=" + std::to_string(from) + "-" + std::to_string(to)}});
    EXPECT_EQ(part.status, 206u);
    EXPECT_TRUE(part.body == content.substr(from, to - from + 1));
}

TEST_F(LocalHttpServerTest, HeadGivesTheHeadersOfGetWithoutABody) {
    server->registerMediaFile("m", writeFile("a.mp4", pattern(3000)));
    server->registerWebVttSubtitle("t", "WEBVTT\n\n00:00.000 --> 00:01.000\nHi\n");
    auto bridge = newBridge();
    server->registerLiveStream("l", bridge);

    // The list leads to 200, 206, 416 and 404 replies, since bytes=5000- lies past the 3000-byte
    // file. HEAD is thus held to the headers of failures too.
    for (const auto& [path, range] :
         std::vector<std::pair<std::string, std::string>>{{"/media/m/video.mp4", ""},
                                                          {"/media/m/video.mp4", "bytes=100-199"},
                                                          {"/media/m/video.mp4", "bytes=5000-"},
                                                          {"/health", ""},
                                                          {"/subtitles/t.vtt", ""},
                                                          {"/nothing", ""}}) {
        SCOPED_TRACE(path + " " + range);
        testing::HeaderList headers;
        // An empty range here means that no Range header is sent at all, not one with an empty
        // value.
        if (!range.empty()) {
            headers.emplace_back("Range", range);
        }
        const HttpReply get = fetch(path, headers);
        const HttpReply head = fetch(path, headers, "HEAD");
        EXPECT_EQ(head.status, get.status);
        EXPECT_EQ(head.body, "");
        auto withoutDate = [](testing::HeaderList list) {
            // Date differs when the two requests fall in different seconds, so it is left out of
            // the comparison.
            std::erase_if(list, [](const auto& h) { return h.first == "Date"; });
            return list;
        };
        // Names, values and order must agree, so a Content-Length missing from HEAD would fail
        // here.
        EXPECT_EQ(withoutDate(head.headers), withoutDate(get.headers));
    }

    // A live stream answers HEAD with its headers only, without opening a client stream.
    auto live = runUntilComplete(LoopbackConnection::open(port()));
    // Sent by hand and without a GET to compare with, because a live GET does not end while ingest
    // is open.
    runUntilComplete(live.write("HEAD /stream/l/video.ts HTTP/1.1\r\nHost: x\r\n\r\n"));
    const std::string head = runUntilComplete(live.readSome());
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
    EXPECT_NE(head.find("Content-Type: video/mp2t"), std::string::npos);
    EXPECT_TRUE(head.ends_with("\r\n\r\n")) << "no body";
    EXPECT_EQ(bridge->clientCount(), 0u);
}

TEST_F(LocalHttpServerTest, RequestsAreCountedPerRegistrationAndDlnaAsksAreAnswered) {
    const std::string media = *server->registerMediaFile("m", writeFile("a.mp4", "bytes"));
    const std::string hlsDir = dir.join("h");
    // The directory is made first because writeFile() creates only the file itself.
    g_mkdir(hlsDir.c_str(), 0700);
    writeFile("h/index.m3u8", "#EXTM3U\n");
    const std::string hls = *server->registerHlsSession("h", hlsDir);
    auto bridge = newBridge();
    const std::string live = *server->registerLiveStream("l", bridge);
    EXPECT_EQ(server->requestCount(media), 0u);

    // Samsung-style asks get the features; a value other than 1 is ignored, not refused.
    for (const auto& [path, ask] :
         std::vector<std::pair<std::string, std::string>>{{"/media/m/video.mp4", "1"},
                                                          {"/media/m/video.mp4", "0"},
                                                          {"/hls/h/index.m3u8", "1"}}) {
        const HttpReply reply = fetch(path, {{"getcontentFeatures.dlna.org", ask}});
        EXPECT_EQ(reply.status, 200) << path << " " << ask;
        EXPECT_EQ(reply.header("contentFeatures.dlna.org"),
                  "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000")
            << path;
        EXPECT_EQ(reply.header("transferMode.dlna.org"), "Streaming") << path;
    }
    fetch("/media/m/video.mp4", {}, "HEAD");
    fetch("/media/unknown/video.mp4");
    // Three for m: the two GETs in the loop and the HEAD. The request for the unknown id adds
    // nothing.
    EXPECT_EQ(server->requestCount(media), 3u);
    EXPECT_EQ(server->requestCount(hls), 1u);
    EXPECT_EQ(server->requestCount(live), 0u);
    EXPECT_EQ(server->requestCount(url("/media/unknown/video.mp4")), 0u);
    // Text that is not one of the server's URLs gives 0 rather than an error.
    EXPECT_EQ(server->requestCount("not a url"), 0u);

    // The live stream answers under the name it was given, with its real-time info.
    server->setLiveStreamContentType(live, "video/vnd.dlna.mpeg-tts");
    auto connection = runUntilComplete(LoopbackConnection::open(port()));
    runUntilComplete(connection.write(
        "HEAD /stream/l/video.ts HTTP/1.1\r\nHost: x\r\ngetcontentFeatures.dlna.org: 1\r\n\r\n"));
    const std::string head = runUntilComplete(connection.readSome());
    EXPECT_NE(head.find("Content-Type: video/vnd.dlna.mpeg-tts\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("realTimeInfo.dlna.org: DLNA.ORG_TLAG=*\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("contentFeatures.dlna.org: DLNA.ORG_OP=00;DLNA.ORG_CI=1;"),
              std::string::npos);
    // HEAD counts for a live stream just as it does for a file.
    EXPECT_EQ(server->requestCount(live), 1u);

    // A new registration starts counting again.
    server->registerMediaFile("m", dir.join("a.mp4"));
    // Id, path and URL are the same as before; registering again is what brings the 3 back to 0.
    EXPECT_EQ(server->requestCount(media), 0u);
}

TEST_F(LocalHttpServerTest, RoutesAnswerOnlyWhatIsRegistered) {
    const std::string media = writeFile("m.mp4", "media-bytes");
    server->registerMediaFile("m", media);
    server->registerMediaFile("gone", writeFile("gone.mp4", "x"));
    // Removed after registration, so the id is still known and it is the file that is missing.
    std::filesystem::remove(dir.join("gone.mp4"));
    // A directory with a media file's name: it exists on disk, yet must answer 404 like a missing
    // file.
    std::filesystem::create_directory(dir.join("folder.mp4"));
    server->registerMediaFile("folder", dir.join("folder.mp4"));
    server->registerMediaFile("with space", media);
    server->registerWebVttSubtitle("t", "WEBVTT\n");
    // The same id again: the second text must replace the first, as the subtitle cases below show.
    server->registerWebVttSubtitle("t", "WEBVTT\n\nreplaced\n");
    const std::string hls = dir.join("hls");
    std::filesystem::create_directory(hls);
    std::ofstream(hls + "/index.m3u8") << "#EXTM3U\n";
    std::ofstream(hls + "/seg_00000.ts") << "segment";
    std::filesystem::create_directory(hls + "/sub");
    server->registerHlsSession("h", hls);

    struct Case {
        std::string path;
        guint status;
        std::string body;
    };
    // For media the id decides, so the rest of the path and the query are ignored. HLS names are
    // judged after decoding: ..%2Findex.m3u8 then holds a separator and gets 403, as do an empty
    // name and a zero byte, while a plain name that is not there gets 404. A literal extra
    // segment, as in index.m3u8/x, is 404 too. Subtitles accept the id with or without .vtt, but
    // no further segment.
    const std::vector<Case> cases{
        {"/health/", 404, "Not Found"},
        {"/", 404, "Not Found"},
        {"/media/m/video.mp4", 200, "media-bytes"},
        {"/media/m", 200, "media-bytes"},
        {"/media/m/any/thing?x=1", 200, "media-bytes"},
        {"/media/with%20space/video.mp4", 200, "media-bytes"},
        {"/media/never/video.mp4", 404, "Not Found"},
        {"/media/gone/video.mp4", 404, "Not Found"},
        {"/media/folder/video.mp4", 404, "Not Found"},
        {"/hls/h/index.m3u8", 200, "#EXTM3U\n"},
        {"/hls/h/seg_00000.ts", 200, "segment"},
        {"/hls/h", 404, "Not Found"},
        {"/hls/h/", 403, ""},
        {"/hls/h/seg_00001.ts", 404, "Not Found"},
        {"/hls/h/sub", 404, "Not Found"},
        {"/hls/h/index.m3u8/x", 404, "Not Found"},
        {"/hls/other/index.m3u8", 404, "Not Found"},
        {"/hls/h/..%2Findex.m3u8", 403, ""},
        {"/hls/h/sub%2F..%2Findex.m3u8", 403, ""},
        {"/hls/h/%2Fetc%2Fpasswd", 403, ""},
        {"/hls/h/seg%00.ts", 403, ""},
        {"/stream/none/video.ts", 404, "Not Found"},
        {"/subtitles/t", 200, "WEBVTT\n\nreplaced\n"},
        {"/subtitles/t.vtt", 200, "WEBVTT\n\nreplaced\n"},
        {"/subtitles/none.vtt", 404, "Not Found"},
        {"/subtitles/t.vtt/x", 404, "Not Found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const HttpReply reply = fetch(c.path);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
    }

    const HttpReply playlist = fetch("/hls/h/index.m3u8", {{"Range", "bytes=1-3"}});
    EXPECT_EQ(playlist.status, 206u);
    // The playlist starts with #EXTM3U, so bytes 1 to 3 are EXT: ranges work for HLS files as they
    // do for media.
    EXPECT_EQ(playlist.body, "EXT");
    EXPECT_EQ(playlist.header("Content-Type"), "application/vnd.apple.mpegurl");
    EXPECT_EQ(playlist.header("Cache-Control"), "no-cache, no-store");
    const HttpReply segment = fetch("/hls/h/seg_00000.ts");
    EXPECT_EQ(segment.header("Content-Type"), "video/mp2t");
    // Of the two HLS files only the playlist forbids caching; the segment has no Cache-Control
    // header at all.
    EXPECT_EQ(segment.header("Cache-Control"), std::nullopt);
    EXPECT_EQ(segment.header("contentFeatures.dlna.org"),
              "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000");

    const HttpReply subtitle = fetch("/subtitles/t.vtt", {{"Range", "bytes=0-1"}});
    EXPECT_EQ(subtitle.status, 200u) << "subtitles ignore ranges";
    EXPECT_EQ(subtitle.header("Content-Type"), "text/vtt; charset=utf-8");
    EXPECT_EQ(subtitle.header("Content-Length"), std::to_string(subtitle.body.size()));

    // A path no URI parser accepts never reaches a lookup.
    auto raw = runUntilComplete(LoopbackConnection::open(port()));
    // %zz is not a valid escape, and a client library could reject such a URL itself, so the
    // request line goes over a raw socket.
    runUntilComplete(raw.write("GET /media/%zz/video.mp4 HTTP/1.1\r\nHost: x\r\n\r\n"));
    // readToEnd() returns once the connection ends, so this also shows that the server closes it
    // after the 400.
    EXPECT_TRUE(runUntilComplete(raw.readToEnd()).starts_with("HTTP/1.1 400"));

    server->unregisterMediaFile("m");
    server->unregisterHlsSession("h");
    EXPECT_EQ(fetch("/media/m/video.mp4").status, 404u);
    EXPECT_EQ(fetch("/hls/h/index.m3u8").status, 404u);
}

TEST_F(LocalHttpServerTest, OnlyGetHeadAndOptionsAreAccepted) {
    server->registerMediaFile("m", writeFile("m.mp4", "abc"));
    for (const std::string method : {"POST", "PUT", "DELETE", "PATCH", "PROPFIND"}) {
        SCOPED_TRACE(method);
        const HttpReply reply = fetch("/media/m/video.mp4", {}, method);
        EXPECT_EQ(reply.status, 405u);
        EXPECT_EQ(reply.body, "");
    }
    // Nothing is registered under this path, so a 204 shows that OPTIONS is answered without a
    // lookup.
    const HttpReply options = fetch("/anything", {}, "OPTIONS");
    EXPECT_EQ(options.status, 204u);
    EXPECT_EQ(options.body, "");

    // A large body sent with a refused request is read and forgotten.
    auto raw = runUntilComplete(LoopbackConnection::open(port()));
    // 8 MiB should not fit in the socket buffers, so the write can finish only if the server goes
    // on reading a body it has no use for.
    const std::string upload(8 * kMiB, 'u');
    runUntilComplete(raw.write("POST /media/m/video.mp4 HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                               std::to_string(upload.size()) + "\r\n\r\n" + upload));
    EXPECT_TRUE(runUntilComplete(raw.readToEnd()).starts_with("HTTP/1.1 405"));
    EXPECT_EQ(fetch("/media/m/video.mp4").body, "abc");
}

TEST_F(LocalHttpServerTest, ClientsThatLeaveOrStopReadingHarmNobodyElse) {
    // 12 MiB should outgrow the socket buffers, so a client that stops reading really holds up its
    // transfer.
    const std::string content = pattern(12 * kMiB);
    server->registerMediaFile("big", writeFile("big.mp4", content));
    const std::string request = "GET /media/big/video.mp4 HTTP/1.1\r\nHost: x\r\n\r\n";
    testing::LogCapture logs;

    // One reads a little then hangs up; one never reads past the first bytes.
    auto leaver = runUntilComplete(LoopbackConnection::open(port()));
    runUntilComplete(leaver.write(request));
    EXPECT_FALSE(runUntilComplete(leaver.readSome()).empty());
    // Closed with most of the body unread, so the server finds the connection broken while it
    // still has data to send.
    leaver.close();
    auto staller = runUntilComplete(LoopbackConnection::open(port()));
    runUntilComplete(staller.write(request));
    // At most 100 bytes are taken and the socket stays open, so to the server this client is slow,
    // not gone.
    EXPECT_TRUE(runUntilComplete(staller.readSome(100)).starts_with("HTTP/1.1 200"));

    // Meanwhile a well-behaved client gets everything.
    const HttpReply whole = fetch("/media/big/video.mp4");
    EXPECT_EQ(whole.body.size(), content.size());
    EXPECT_TRUE(whole.body == content);
    // The server may notice the hang-up only at a later write, so the message is waited for
    // instead of checked once.
    EXPECT_TRUE(runUntil([&] {
        return logs.contains(
            "LocalHttpServer: Connexion client interrompue (/media/big/video.mp4)");
    }));
    EXPECT_EQ(fetch("/health").status, 200u);

    // Stopping cuts the stalled transfer; the stalled client sees its stream end early.
    runUntilComplete(server->stop());
    // The client first drains what the socket buffers held, then meets the end. Less than 12 MiB
    // shows that stop() did not wait for the transfer to finish.
    const std::string rest = runUntilComplete(staller.readToEnd());
    EXPECT_LT(rest.size(), content.size());
}

TEST_F(LocalHttpServerTest, AFileThatShrinksWhileSentCutsThatTransferOnly) {
    // 16 MiB leaves most of the file unsent after the first read, so the cut to 1 MiB falls in the
    // middle of the transfer.
    const std::string path = writeFile("shrinking.mp4", pattern(16 * kMiB));
    server->registerMediaFile("s", path);
    testing::LogCapture logs;

    auto reader = runUntilComplete(LoopbackConnection::open(port()));
    runUntilComplete(reader.write("GET /media/s/video.mp4 HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Waiting for the first bytes makes sure the response has begun, with the old size, before the
    // file is cut.
    EXPECT_FALSE(runUntilComplete(reader.readSome()).empty());
    ASSERT_EQ(::truncate(path.c_str(), kMiB), 0);
    const std::string received = runUntilComplete(reader.readToEnd());
    EXPECT_LT(received.size(), 16 * kMiB) << "the transfer ends instead of hanging";
    EXPECT_TRUE(runUntil([&] { return logs.contains("Erreur lors du traitement de /media/s"); }));

    const HttpReply after = fetch("/media/s/video.mp4");
    EXPECT_EQ(after.status, 200u);
    // The size is taken anew for the next request, so its reply is a complete one of 1 MiB.
    EXPECT_EQ(after.body.size(), kMiB);
}

TEST_F(LocalHttpServerTest, LiveStreamsRelayTheBridgeToEveryClientUntilIngestEnds) {
    auto bridge = newBridge();
    server->registerLiveStream("live", bridge);
    auto ingest = runUntilComplete(LoopbackConnection::open(bridge->ingestPort()));
    const std::string first = pattern(3 * kMiB);
    // No client is attached yet, so these 3 MiB go into the bridge's head and reach both clients
    // as a replay.
    runUntilComplete(ingest.write(first));

    Task<HttpReply> one = testing::httpRequest(session.get(), "GET", url("/stream/live/video.ts"),
                                               {{"Range", "bytes=100-"}});
    // A session of its own gives the second client a separate connection, so neither response
    // waits for the other.
    auto other = testing::newSession();
    Task<HttpReply> two =
        testing::httpRequest(other.get(), "GET", url("/stream/live/anything/else"));
    // Both clients must be attached before more is sent, so that the second part reaches them live
    // after the replay.
    ASSERT_TRUE(runUntil([&] { return bridge->clientCount() == 2; }));
    // Dropping 7 bytes puts this part out of step with the start of first, so a repeated head
    // cannot pass for new data.
    const std::string second = pattern(2 * kMiB).substr(7);
    runUntilComplete(ingest.write(second));
    // Neither response can finish until ingest ends.
    ingest.close();

    // The list holds pointers so that each task can be moved out of its own variable.
    for (Task<HttpReply>* task : {&one, &two}) {
        const HttpReply reply = runUntilComplete(std::move(*task));
        EXPECT_EQ(reply.status, 200u) << "the Range header is ignored";
        EXPECT_TRUE(reply.body == first + second);
        EXPECT_EQ(reply.header("Content-Type"), "video/mp2t");
        EXPECT_EQ(reply.header("Cache-Control"), "no-cache, no-store");
        EXPECT_EQ(reply.header("transferMode.dlna.org"), "Streaming");
        EXPECT_EQ(reply.header("contentFeatures.dlna.org"),
                  "DLNA.ORG_OP=00;DLNA.ORG_CI=1;DLNA.ORG_FLAGS=01700000000000000000000000000000");
        // The length is unknown while ingest runs, so the body is sent in chunks, and neither a
        // length nor range support is announced.
        EXPECT_EQ(reply.header("Transfer-Encoding"), "chunked");
        EXPECT_EQ(reply.header("Content-Length"), std::nullopt);
        EXPECT_EQ(reply.header("Accept-Ranges"), std::nullopt);
    }

    runUntilComplete(bridge->close());
    EXPECT_EQ(fetch("/stream/live/video.ts").status, 404u) << "a closed source is gone";
}

TEST_F(LocalHttpServerTest, LiveStreamForHttp10IsEndedByClosingTheConnection) {
    auto bridge = newBridge();
    server->registerLiveStream("live", bridge);
    auto ingest = runUntilComplete(LoopbackConnection::open(bridge->ingestPort()));
    runUntilComplete(ingest.write("TS-DATA"));

    auto client = runUntilComplete(LoopbackConnection::open(port()));
    runUntilComplete(client.write("GET /stream/live/video.ts HTTP/1.0\r\n\r\n"));
    // Once the client is attached, the next write arrives while its response is open, so the body
    // joins the replayed head and live data.
    ASSERT_TRUE(runUntil([&] { return bridge->clientCount() == 1; }));
    runUntilComplete(ingest.write("-MORE"));
    ingest.close();
    const RawReply reply = splitRaw(runUntilComplete(client.readToEnd()));
    EXPECT_TRUE(reply.head.starts_with("HTTP/1.0 200")) << reply.head;
    // Each header in the head follows a CRLF, so searching with it in front matches a whole name
    // at the start of a line.
    EXPECT_EQ(reply.head.find("\r\nTransfer-Encoding:"), std::string::npos);
    EXPECT_EQ(reply.head.find("\r\nContent-Length:"), std::string::npos);
    EXPECT_EQ(reply.body, "TS-DATA-MORE") << "raw bytes, no chunk framing";
}

TEST_F(LocalHttpServerTest, LiveClientsThatStallOrLeaveAreDroppedAndTheStreamGoesOn) {
    // A cap of 512 KiB is small against the 24 MiB sent below, so the client that stops reading
    // must run over it.
    auto bridge = newBridge(512 * 1024);
    server->registerLiveStream("live", bridge);
    auto ingest = runUntilComplete(LoopbackConnection::open(bridge->ingestPort()));
    const std::string request = "GET /stream/live/video.ts HTTP/1.1\r\nHost: x\r\n\r\n";
    testing::LogCapture logs;

    auto leaver = runUntilComplete(LoopbackConnection::open(port()));
    runUntilComplete(leaver.write(request));
    auto staller = runUntilComplete(LoopbackConnection::open(port()));
    runUntilComplete(staller.write(request));
    // Started but not awaited: it reads whenever the loop turns, which keeps ingest going while
    // the other client's queue fills.
    Task<HttpReply> reader =
        testing::httpRequest(session.get(), "GET", url("/stream/live/video.ts"));
    ASSERT_TRUE(runUntil([&] { return bridge->clientCount() == 3; }));

    // No data flows yet: the client that hangs up is noticed all the same.
    leaver.close();
    // There is no write that could fail and reveal the hang-up, so the count drops only if the
    // server watches the socket itself.
    EXPECT_TRUE(runUntil([&] { return bridge->clientCount() == 2; }));

    // The staller never reads; once its backlog passes the cap its response is cut.
    const std::string data = pattern(24 * kMiB);
    // The data must exceed the 512 KiB cap plus what the socket buffers on both ends absorb before
    // the queue starts to fill.
    Task<void> write = ingest.write(data);
    // One client is left once the slow one is dropped. The longer limit of 20 seconds allows for
    // moving this much data.
    EXPECT_TRUE(runUntil([&] { return bridge->clientCount() == 1; }, 20s));
    EXPECT_TRUE(logs.contains("Client trop lent, flux direct coupé (/stream/live/video.ts)"));
    // Reading starts only now, so it gives what the socket had buffered and then the cut.
    const std::string stalled = runUntilComplete(staller.readToEnd());
    EXPECT_LT(stalled.size(), data.size());

    // The write ends because the remaining reader takes the data; ingest is closed only after
    // that, so the full body can be compared.
    runUntilComplete(std::move(write));
    ingest.close();
    const HttpReply full = runUntilComplete(std::move(reader));
    EXPECT_EQ(full.body.size(), data.size());
    EXPECT_TRUE(full.body == data);
}

TEST_F(LocalHttpServerTest, StopCutsLiveStreamsAndTheRegistrationAnswersAfterRestart) {
    auto bridge = newBridge();
    server->registerLiveStream("live", bridge);
    auto ingest = runUntilComplete(LoopbackConnection::open(bridge->ingestPort()));
    runUntilComplete(ingest.write("before-stop"));

    auto client = runUntilComplete(LoopbackConnection::open(port()));
    runUntilComplete(client.write("GET /stream/live/video.ts HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::string received;
    // The data may come in a later read than the headers, so pieces are gathered until it shows.
    // An empty piece means an early end and fails the test instead of looping on.
    while (received.find("before-stop") == std::string::npos) {
        const std::string piece = runUntilComplete(client.readSome());
        ASSERT_FALSE(piece.empty());
        received += piece;
    }
    runUntilComplete(server->stop());
    // A complete chunked body ends with a zero-length chunk. Getting no more bytes at all lets a
    // client tell that the stream was cut.
    EXPECT_EQ(runUntilComplete(client.readToEnd()), "") << "cut, without the chunked end";
    EXPECT_TRUE(runUntil([&] { return bridge->clientCount() == 0; }));

    // status is stored again because port() reads it and the number may have changed with the
    // restart.
    status = runUntilComplete(server->start());
    ASSERT_TRUE(status.isRunning);
    Task<HttpReply> again =
        testing::httpRequest(session.get(), "GET", url("/stream/live/video.ts"));
    ASSERT_TRUE(runUntil([&] { return bridge->clientCount() == 1; }));
    // The bridge kept running while the server was stopped, so its head still holds the earlier
    // bytes; closing ingest lets the new response finish.
    ingest.close();
    EXPECT_EQ(runUntilComplete(std::move(again)).body, "before-stop");
}

TEST_F(LocalHttpServerTest, CurlSeesRangesRefusedNamesAndHttp10Streams) {
    server->registerMediaFile("m", writeFile("m.mp4", "0123456789"));
    const std::string hls = dir.join("hls");
    std::filesystem::create_directory(hls);
    std::ofstream(hls + "/index.m3u8") << "#EXTM3U\n";
    server->registerHlsSession("h", hls);
    auto bridge = newBridge();
    server->registerLiveStream("live", bridge);
    auto ingest = runUntilComplete(LoopbackConnection::open(bridge->ingestPort()));
    runUntilComplete(ingest.write("ts-bytes"));
    ingest.close();
    // Once the 8 bytes are counted and ingest is closed, the stream that curl asks for last
    // consists of the head and ends by itself.
    ASSERT_TRUE(runUntil([&] { return bridge->totalBytes() == 8; }));

    // Each digit equals its own offset, so the range 2-4 must print 234.
    EXPECT_EQ(runUntilComplete(curl({"-r", "2-4", url("/media/m/video.mp4")})), "234");
    // -D - sends the headers to standard output while -o discards the body, so the returned text
    // holds headers only.
    const std::string headers = runUntilComplete(
        curl({"-r", "2-4", "-D", "-", "-o", "/dev/null", url("/media/m/video.mp4")}));
    EXPECT_NE(headers.find("HTTP/1.1 206"), std::string::npos) << headers;
    EXPECT_NE(headers.find("Content-Range: bytes 2-4/10"), std::string::npos);
    // --path-as-is stops curl from tidying dot segments, so the server gets the name as written
    // here. -w prints the status code as the only output.
    EXPECT_EQ(runUntilComplete(curl({"-o", "/dev/null", "-w", "%{http_code}", "--path-as-is",
                                     url("/hls/h/..%2Findex.m3u8")})),
              "403");
    // The file has 10 bytes, so a range that starts at 20 lies past its end.
    EXPECT_EQ(runUntilComplete(curl({"-o", "/dev/null", "-w", "%{http_code}", "-r", "20-",
                                     url("/media/m/video.mp4")})),
              "416");
    // HTTP/1.0 has no chunked bodies, so curl takes the closed connection as the end and prints
    // the bare bytes.
    EXPECT_EQ(runUntilComplete(curl({"--http1.0", url("/stream/live/video.ts")})), "ts-bytes");
}

}  // namespace
}  // namespace pelora
