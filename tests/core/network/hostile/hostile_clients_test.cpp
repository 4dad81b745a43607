// The media server against hosts that misbehave on purpose: bursts, silent and half-sent
// requests, clients that never read, more connections than descriptors. The whole test
// process runs in a network namespace of its own, with only loopback.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/async/main_loop.h"
#include "core/network/local_http_server.h"
#include "features/discovery/network_namespace.h"
#include "raw_clients.h"
#include "support/log_capture.h"
#include "support/scratch_dir.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;
using testing::Clock;

constexpr size_t kMiB = 1024 * 1024;
// burst collects until the connection closes or its limit passes, so a server that kept the
// connection open after answering would cost the caller the whole limit.
constexpr const char* kHealth = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";

// A fresh network namespace starts with its loopback interface down, so `lo` has to be brought up
// before a test can connect. unshare moves the calling thread; threads and children started later
// inherit the new namespace, which is why this runs ahead of the first test.
class OwnNetwork : public ::testing::Environment {
  public:
    void SetUp() override {
        ASSERT_EQ(unshare(CLONE_NEWNET), 0) << "the test needs root";
        ASSERT_TRUE(testing::runCommand({"ip", "link", "set", "lo", "up"}));
    }
};
// The variable exists for its initializer, which registers the environment before main runs the
// tests. GoogleTest takes ownership of the pointer, so it must not be deleted here.
[[maybe_unused]] const auto* const kOwnNetwork =
    ::testing::AddGlobalTestEnvironment(new OwnNetwork);

// Bytes that depend on their position, so that a chunk lost, repeated or moved shows in a
// comparison. `i * 13` alone would repeat after 256 bytes; `i / 509` shifts it slowly. Byte 20 is
// 260 % 256 = 4, and byte 509 is (6617 + 1) % 256 = 218 where it would have been 217.
std::string pattern(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        data[i] = static_cast<char>((i * 13 + i / 509) % 256);
    }
    return data;
}

// Runs `work` on a thread of its own while the server's loop turns; its result.
template <typename Work>
auto whileServing(Work work) {
    // The worker stores its result before it sets the flag, and the result is read after join, so
    // it needs no lock of its own. The result type must be default-constructible, and an exception
    // leaving `work` would end the process.
    std::atomic<bool> finished{false};
    decltype(work()) result{};
    std::thread thread([&] {
        result = work();
        finished = true;
    });
    // Gives up turning the loop after 180 s, but join still waits for `work`, so the work needs
    // time limits of its own.
    runUntil([&] { return finished.load(); }, 180s);
    thread.join();
    return result;
}

// The 4 skips the blank line that ends the headers. A reply without one gives "", just like a
// reply with an empty body.
std::string bodyOf(const std::string& reply) {
    const auto end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

// One server and one scratch directory per test. The directory is declared first, so it is
// destroyed after the fixture has let go of the server. Tests call startServer themselves because
// the limits differ from test to test.
class HostileClientsTest : public ::testing::Test {
  protected:
    void startServer(LocalHttpServerOptions options = {}) {
        // Overrides what the caller passed: the port is not chosen here but read back from the
        // status once the server runs.
        options.preferredPort = 0;
        server = std::make_shared<LocalHttpServer>(
            std::make_shared<LocalIpResolver>([] { return std::vector<NetworkInterface>{}; }),
            options);
        const LocalServerStatus status = runUntilComplete(server->start());
        ASSERT_TRUE(status.isRunning) << status.error.value_or("");
        port = status.port.value();
    }
    void TearDown() override {
        // A test that fails an assertion before startServer leaves this null. Otherwise the stop
        // is awaited with the loop turning, and what it left pending is run before the fixture
        // goes.
        if (server) {
            runUntilComplete(server->stop());
        }
        drainPendingEvents();
    }

    std::string writeFile(const std::string& name, const std::string& content) {
        // The stream is a temporary, closed at the end of this statement, so the content is
        // written out before the path is handed on.
        std::ofstream(dir.join(name), std::ios::binary) << content;
        return dir.join(name);
    }
    // A file of `size` zero bytes that takes no room on disk.
    std::string sparseFile(const std::string& name, off_t size) {
        const std::string path = dir.join(name);
        // truncate needs an existing file, so an empty one is made first and then extended with a
        // hole.
        std::ofstream(path, std::ios::binary).close();
        EXPECT_EQ(truncate(path.c_str(), size), 0);
        return path;
    }

    bool healthAnswers() {
        const auto replies = whileServing([&] { return testing::burst(port, 1, kHealth, 10s); });
        return replies[0].starts_with("HTTP/1.1 200");
    }

    testing::ScratchDir dir;
    std::shared_ptr<LocalHttpServer> server;
    int port = 0;
};

TEST_F(HostileClientsTest, ABurstOfAThousandConnectionsIsAnsweredInFull) {
    startServer();
    // Both ends of the connections live in this process, about 2,000 descriptors, so the test
    // leans on start raising the soft limit by default.
    const auto replies = whileServing([&] { return testing::burst(port, 1000, kHealth, 60s); });
    // Checking the last field of the JSON as well as the status line keeps a reply cut in the
    // middle from counting.
    const auto answered = std::count_if(replies.begin(), replies.end(), [](const std::string& r) {
        return r.starts_with("HTTP/1.1 200") && r.ends_with("\"hlsSessions\":0}");
    });
    EXPECT_EQ(answered, 1000);
    EXPECT_TRUE(runUntil([&] { return server->load().openConnections == 0; }));
}

TEST_F(HostileClientsTest, SilentAndHalfSentRequestsAreCutAfterTheLimitsWhileOthersAreServed) {
    startServer({.connectionLimits = {.requestHeadersTimeout = 1s, .idleTimeout = 1s}});
    struct Case {
        const char* what;
        std::string sent;
    };
    // The silent case must stay first: its time is checked by index 0 below. The last two have
    // complete headers, so what they test is the handling of the body length.
    const std::vector<Case> cases = {
        {"silent", ""},
        {"an HTTP/0.9 line", "GET /health\r\n"},
        {"headers cut short", "GET /health HTTP/1.1\r\nHost: x\r\n"},
        {"Content-Length -1", "GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n"},
        {"a body never sent", "GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n"},
    };
    struct Outcome {
        std::vector<double> closedAfter;
        double tricklerClosedAfter = -1;
        bool otherServed = false;
    };
    const Outcome outcome = whileServing([&] {
        Outcome result;
        std::vector<int> fds;
        for (const auto& c : cases) {
            fds.push_back(testing::connectLoopback(port, true));
            testing::sendAll(fds.back(), c.sent);
        }
        // Headers that keep coming, one byte at a time, still have to end in time.
        std::thread trickle([&] {
            // This thread writes one member of `result` and the enclosing work writes the others;
            // the join comes before the result is returned.
            const int fd = testing::connectLoopback(port, true);
            const auto start = Clock::now();
            // 233 bytes at up to 100 ms each would last about 23 s, far beyond the 5 s allowed, so
            // the test can pass only if the server cuts the connection.
            const std::string endless =
                "GET /health HTTP/1.1\r\nX-Padding: " + std::string(200, 'a');
            std::string piece;
            for (char byte : endless) {
                // The wait for a reply also sets the pace. A failed send or a readable socket with
                // nothing to read means closed; bytes of an error reply do not end the loop.
                if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1 ||
                    (testing::readOnce(fd, &piece, 100ms) && piece.empty())) {
                    result.tricklerClosedAfter =
                        std::chrono::duration<double>(Clock::now() - start).count();
                    break;
                }
            }
            ::close(fd);
        });
        result.otherServed = testing::burst(port, 1, kHealth, 5s)[0].starts_with("HTTP/1.1 200");
        // The clock starts in this call, after the burst above, so the times come out shorter than
        // the connections really lasted. The lower bound of 0.5 s for a 1 s limit leaves room for
        // that.
        result.closedAfter = testing::secondsUntilClosed(fds, 10s);
        trickle.join();
        for (int fd : fds) {
            ::close(fd);
        }
        return result;
    });
    EXPECT_TRUE(outcome.otherServed);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        // A connection that was never closed keeps the value -1.
        EXPECT_GE(outcome.closedAfter[i], 0) << "still open after 10 s";
        EXPECT_LE(outcome.closedAfter[i], 5.0);
    }
    // Only the silent case has a lower bound, since a malformed request may be refused at once.
    EXPECT_GE(outcome.closedAfter[0], 0.5) << "a silent connection is given its time";
    EXPECT_GE(outcome.tricklerClosedAfter, 0.5);
    EXPECT_LE(outcome.tricklerClosedAfter, 5.0);
    EXPECT_TRUE(runUntil([&] { return server->load().openConnections == 0; }));
}

TEST_F(HostileClientsTest, APausedReaderIsCutAndResumesWithARangeWhileASlowReaderGetsEverything) {
    // The socket reports progress when a good part of its send buffer has drained, which
    // at 1 MB/s can take over a second: the limit is a few of those.
    startServer({.connectionLimits = {.requestHeadersTimeout = 1s, .idleTimeout = 3s}});
    const std::string content = pattern(6 * kMiB);
    server->registerMediaFile("v", writeFile("v.mp4", content));
    // Left without its closing blank line so that a Range header can be added; a plain request
    // adds "\r\n" itself.
    const std::string request = "GET /media/v/video.mp4 HTTP/1.1\r\nHost: x\r\n";

    struct Outcome {
        std::string pausedFirst, pausedRest, slow;
    };
    const Outcome outcome = whileServing([&] {
        Outcome result;
        std::thread slow([&] {
            // About 1 MB/s through a receive buffer of a TV's size: the transfer lasts
            // twice the idle limit.
            const int fd = testing::connectLoopback(port, true, 128 * 1024);
            testing::sendAll(fd, request + "\r\n");
            std::string piece;
            // At most 16 KiB per 15 ms is about 1.09 MB/s, so 6 MiB take at least 384 pauses, or
            // 5.8 s.
            while (testing::readOnce(fd, &piece, 5s, 16 * 1024) && !piece.empty()) {
                result.slow += piece;
                std::this_thread::sleep_for(15ms);
            }
            ::close(fd);
        });
        const int paused = testing::connectLoopback(port, true);
        testing::sendAll(paused, request + "\r\n");
        std::string piece;
        // Reading the first MiB shows that the transfer was under way before the client pauses.
        while (result.pausedFirst.size() < kMiB && testing::readOnce(paused, &piece, 5s) &&
               !piece.empty()) {
            result.pausedFirst += piece;
        }
        // Longer than the 3 s idle limit: with nobody reading, the socket buffers fill and the
        // server stops making progress.
        std::this_thread::sleep_for(5s);
        // Takes what the kernel still held for this client, then stops at the close.
        result.pausedFirst += testing::readToEnd(paused, 5s);
        ::close(paused);
        // Only body bytes count towards the offset. With 2,000,000 of them, positions 0 to
        // 1,999,999 are here and the range starts at 2000000.
        const size_t have = bodyOf(result.pausedFirst).size();
        const int resumed = testing::connectLoopback(port, true);
        testing::sendAll(resumed, request + "Range: bytes=" + std::to_string(have) + "-\r\n\r\n");
        result.pausedRest = testing::readToEnd(resumed, 20s);
        ::close(resumed);
        slow.join();
        return result;
    });
    const std::string first = bodyOf(outcome.pausedFirst);
    EXPECT_LT(first.size(), content.size()) << "the paused reader was not cut";
    EXPECT_TRUE(outcome.pausedRest.starts_with("HTTP/1.1 206"));
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 6 MiB strings on failure.
    EXPECT_TRUE(first + bodyOf(outcome.pausedRest) == content);
    EXPECT_TRUE(outcome.slow.starts_with("HTTP/1.1 200"));
    EXPECT_EQ(bodyOf(outcome.slow).size(), content.size());
    EXPECT_TRUE(bodyOf(outcome.slow) == content);
}

TEST_F(HostileClientsTest, AThousandClientsThatNeverReadStayWithinTheMemoryBoundAndGiveItBack) {
    startServer({.connectionLimits = {.memoryReturnDelay = 200ms}});
    // At 1 GiB a reply cannot fit in the socket buffers, so it stays unfinished while its client
    // does not read.
    server->registerMediaFile("big", sparseFile("big.mp4", off_t{1} << 30));
    // The server was started without buffer limits of its own, so the bounds are computed from the
    // same defaults and follow them when they change.
    const LocalHttpServerOptions defaults;
    const ResponseBufferLimits& buffers = defaults.bufferLimits;
    // Queued bodies stay within the shared part plus one small chunk per client; the
    // rest is what 1,000 connections cost the server and the allocator.
    constexpr int kClients = 1000;
    const size_t queuedBound = buffers.sharedBytes + kClients * buffers.smallChunk;
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer keeps up to 256 MiB of freed blocks in its quarantine and adds its
    // shadow and red zones to every block.
    const size_t residentBound = (queuedBound + 96 * kMiB) * 2 + 256 * kMiB;
#else
    // The 96 MiB come to roughly 98 KiB per client.
    const size_t residentBound = queuedBound + 96 * kMiB;
#endif

    drainPendingEvents();
    // The clients are bare sockets in this same process; data waiting in kernel socket buffers is
    // not part of its resident memory.
    const size_t before = testing::residentBytes();
    std::vector<int> clients;
    // The loop does not turn here. The kernel completes the connections and keeps the requests
    // until the server accepts them below.
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(testing::connectLoopback(port, true));
        testing::sendAll(clients.back(), "GET /media/big/video.mp4 HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    ASSERT_TRUE(runUntil([&] { return server->load().openConnections == kClients; }, 60s));
    // Until every reply has filled its client's socket buffers and waits.
    size_t settled = 0;
    // Settled means two looks in a row with the same count. The minimum of half a small chunk per
    // client is needed because the count starts at 0, which would equal the initial `settled` at
    // the first look.
    runUntil(
        [&] {
            const size_t now = server->load().queuedBodyBytes;
            const bool same = now == settled;
            settled = now;
            return same && now >= kClients * buffers.smallChunk / 2;
        },
        60s);
    const size_t loaded = testing::residentBytes();
    const size_t queued = server->load().queuedBodyBytes;

    for (int fd : clients) {
        ::close(fd);
    }
    EXPECT_TRUE(runUntil([&] { return server->load().openConnections == 0; }, 60s));
    // A condition that is never true turns the loop for the full second, five times the memory
    // return delay.
    runUntil([] { return false; }, 1s);
    const size_t after = testing::residentBytes();
    std::printf(
        "resident memory: %zu MiB before, %zu MiB with %d clients that never read "
        "(bound %zu MiB more; bodies queued %zu MiB, bound %zu MiB), %zu MiB after\n",
        before / kMiB, loaded / kMiB, kClients, residentBound / kMiB, queued / kMiB,
        queuedBound / kMiB, after / kMiB);
    EXPECT_LE(queued, queuedBound);
    EXPECT_LE(loaded, before + residentBound);
    // At least three quarters of the growth must be gone: from 50 to 150 MiB, `after` may be 75 at
    // most. std::min keeps the unsigned subtraction from wrapping if `after` is above `loaded`.
    EXPECT_GE(loaded - std::min(loaded, after), (loaded - before) * 3 / 4)
        << "memory was not given back";
#if !defined(__SANITIZE_ADDRESS__)
    // (The sanitizer keeps the shadow of memory once used.)
    EXPECT_LE(after, before + 32 * kMiB) << "memory was not given back";
#endif
}

TEST_F(HostileClientsTest, AtTheDescriptorLimitAcceptingPausesAndANormalClientIsStillServed) {
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
    ASSERT_GE(original.rlim_max, rlim_t{4096}) << "the silent clients need descriptors";
    startServer({.connectionLimits = {.requestHeadersTimeout = 2s, .idleTimeout = 2s},
                 .raiseDescriptorLimit = false});
    // Started after the server, so start-up messages do not count towards the limit on lines
    // below.
    testing::LogCapture logs;
    int report[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    rlimit low = original;
    // 1,024 descriptors are fewer than the 1,100 silent clients, so the server runs out while
    // accepting. The hard limit stays, which lets the soft one be put back later.
    low.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);

    // The clients live in a child process with descriptors of its own; it writes how
    // long the normal request took and its status line.
    const pid_t child = fork();
    if (child == 0) {
        // The child inherited the lowered limit. Limits belong to a process, so this leaves the
        // server's at 1,024.
        setrlimit(RLIMIT_NOFILE, &original);
        static int silent[1100];
        for (int& fd : silent) {
            // Non-blocking, so that a full listen queue cannot stall the child. These sockets stay
            // open until it exits.
            fd = testing::connectLoopback(port, false);
        }
        const auto start = Clock::now();
        const int normal = testing::connectLoopback(port, true);
        testing::sendAll(normal, kHealth);
        // Room for the 12 characters of "HTTP/1.1 200" and a terminator; it stays empty when no
        // answer comes within 20 s.
        char status[13] = {};
        pollfd waiting{.fd = normal, .events = POLLIN, .revents = 0};
        if (::poll(&waiting, 1, 20'000) > 0) {
            [[maybe_unused]] const ssize_t got = ::recv(normal, status, 12, MSG_WAITALL);
        }
        const int millis = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        char line[64];
        const int length = std::snprintf(line, sizeof line, "%d %s\n", millis, status);
        [[maybe_unused]] const ssize_t written =
            ::write(report[1], line, static_cast<size_t>(length));
        // Skips destructors and exit handlers, which would otherwise act on the child's copy of
        // the server and the test run.
        _exit(0);
    }
    ::close(report[1]);
    ASSERT_GT(child, 0);
    std::string line;
    runUntil(
        [&] {
            // Polls without waiting because the server's loop runs on this thread. The parent's
            // write end is closed, so a child that dies early also wakes this, and the line stays
            // empty.
            pollfd waiting{.fd = report[0], .events = POLLIN, .revents = 0};
            if (::poll(&waiting, 1, 0) > 0) {
                char buffer[64] = {};
                line.assign(buffer, static_cast<size_t>(std::max<ssize_t>(
                                        0, ::read(report[0], buffer, sizeof buffer - 1))));
                return true;
            }
            return false;
        },
        60s);
    waitpid(child, nullptr, 0);
    ::close(report[0]);
    // Comes before the assertions below, which could return early and leave later tests with the
    // low limit.
    setrlimit(RLIMIT_NOFILE, &original);

    int millis = -1;
    char status[16] = {};
    // A request without an answer leaves nothing after the number, so sscanf converts one field
    // and the test stops here.
    ASSERT_EQ(std::sscanf(line.c_str(), "%d %15[^\n]", &millis, status), 2) << line;
    std::printf("normal client served after %d ms beside 1,100 silent ones\n", millis);
    EXPECT_STREQ(status, "HTTP/1.1 200");
    EXPECT_LE(millis, 8'000);
    // Matches the server's log text literally; rewording that message makes the count 0.
    const auto paused = std::count_if(logs.lines().begin(), logs.lines().end(), [](const auto& l) {
        return l.find("Acceptation des connexions suspendue") != std::string::npos;
    });
    EXPECT_EQ(paused, 1) << "one line per episode";
    EXPECT_LE(logs.lines().size(), 10u);
    EXPECT_TRUE(runUntil([&] { return server->load().openConnections == 0; }, 20s));
    EXPECT_TRUE(healthAnswers());
}

TEST_F(HostileClientsTest, ConnectionsBeyondTheCapAreRefusedAtOnceAndServedAgainOnceBelow) {
    startServer({.connectionLimits = {.maxConnections = 4}});
    testing::LogCapture logs;
    const auto outcome = whileServing([&] {
        std::vector<int> held;
        for (int i = 0; i < 4; ++i) {
            held.push_back(testing::connectLoopback(port, true));
        }
        // connect succeeds before the server accepts, so the loop gets time to count the four held
        // connections before more arrive.
        std::this_thread::sleep_for(300ms);
        std::vector<std::string> replies = testing::burst(port, 3, kHealth, 5s);
        for (int fd : held) {
            ::close(fd);
        }
        // The server has to notice the closed connections before it has room again.
        std::this_thread::sleep_for(300ms);
        replies.push_back(testing::burst(port, 1, kHealth, 5s)[0]);
        return replies;
    });
    // Replies 0 to 2 came while the cap was reached, reply 3 after the held connections were
    // closed.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(outcome[i].starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << outcome[i];
        EXPECT_TRUE(outcome[i].ends_with("\r\n\r\nToo many connections"));
    }
    EXPECT_TRUE(outcome[3].starts_with("HTTP/1.1 200")) << outcome[3];
    // Three refusals, one log line.
    EXPECT_EQ(logs.lines().size(), 1u);
}

TEST_F(HostileClientsTest, StartRaisesTheSoftDescriptorLimitToTheHardLimit) {
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
    rlimit low = original;
    // setrlimit rejects a soft limit above the hard one, hence the minimum.
    low.rlim_cur = std::min<rlim_t>(1024, original.rlim_max);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    startServer();
    rlimit now{};
    getrlimit(RLIMIT_NOFILE, &now);
    // The new limit has already been read, so the old one is restored before the check.
    setrlimit(RLIMIT_NOFILE, &original);
    EXPECT_EQ(now.rlim_cur, original.rlim_max);
}

}  // namespace
}  // namespace pelora
