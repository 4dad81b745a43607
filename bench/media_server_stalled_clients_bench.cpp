// One fast client downloading a file from the media server, alone and then beside 500
// clients that requested the same file and never read, in the same run: the fast client
// should keep at least 0.8 of its speed. Each round prints both speeds and their ratio.
//
//   media_server_stalled_clients_bench [ROUNDS [LARGE_CHUNK_MIB]]
//
// Each speed is the better of two downloads, against the noise of a shared machine.
// The server runs on this process's main loop, the fast client on a thread with a plain
// blocking socket, all on loopback.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/async/main_loop.h"
#include "core/network/local_http_server.h"

namespace {

using namespace pelora;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr size_t kFileBytes = 512u * 1024 * 1024;
constexpr int kStalledClients = 500;
// The path must match the id "bench" and the .mp4 extension of the file that main registers. There
// is no Range header, so each client asks for the whole file.
constexpr const char* kRequest = "GET /media/bench/video.mp4 HTTP/1.1\r\nHost: bench\r\n\r\n";

// Blocks until connected, sends the request and leaves the socket to the caller to close. The
// kernel completes the handshake from the listen queue, so main can call this on the loop's own
// thread although the server accepts nothing meanwhile.
int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    ::send(fd, kRequest, std::char_traits<char>::length(kRequest), MSG_NOSIGNAL);
    return fd;
}

struct Speed {
    // In units of 1e6 bytes; 0 marks a download that ended short.
    double megabytesPerSecond = 0;
    double serverCpuSecondsPerGigabyte = 0;  // of this thread, which runs the server
};

// Counts the calling thread only, so the client thread's cost of receiving stays out of the
// server's figure. Only the difference between two calls means anything.
double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Downloads the file once on a thread while the loop serves.
Speed download(int port) {
    // Atomic because the loop polls it while the client thread sets it. The plain speed beside it
    // is read only after the join, which makes the client's write visible.
    std::atomic<bool> done{false};
    double speed = 0;
    std::thread client([&] {
        const int fd = connectTo(port);
        std::vector<char> buffer(1 << 20);
        size_t total = 0;
        // The clock starts once the request is sent, so connecting is not part of the speed.
        const auto start = Clock::now();
        while (true) {
            const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
            // Zero means the server closed the connection and a negative value an error; both end
            // the download, and the byte count decides whether it was complete.
            if (got <= 0) {
                break;
            }
            total += static_cast<size_t>(got);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        ::close(fd);
        // The total includes the response headers. For example, 536,870,912 bytes in 0.25 s give
        // about 2147 MB/s.
        speed = total < kFileBytes ? 0 : static_cast<double>(total) / seconds / 1e6;
        done = true;
    });
    const double cpuBefore = threadCpuSeconds();
    // Waiting here is what runs the server: the loop serves the client until it reports that it is
    // done.
    runUntil([&] { return done.load(); }, 600s);
    const double cpu = threadCpuSeconds() - cpuBefore;
    client.join();
    // The file is about 0.537 GB, so 0.1 s of CPU time becomes about 0.186 s per GB.
    return {speed, cpu / (static_cast<double>(kFileBytes) / 1e9)};
}

// Returns the faster run whole, so its speed and CPU figure come from the same download.
Speed fastDownload(int port) {
    const Speed first = download(port);
    const Speed second = download(port);
    return first.megabytesPerSecond > second.megabytesPerSecond ? first : second;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and is raised to one round.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    // A writable array, since mkdtemp replaces the X characters in place.
    char directory[] = "/tmp/pelora-bench-XXXXXX";
    if (mkdtemp(directory) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string path = std::string(directory) + "/video.mp4";
    {
        std::string block(1 << 20, '\0');
        for (size_t i = 0; i < block.size(); ++i) {
            // The multiple of 13 alone would repeat every 256 bytes; i / 509 shifts the pattern by
            // one after every 509 bytes, so byte 509 is 218 instead of 217.
            block[i] = static_cast<char>((i * 13 + i / 509) % 256);
        }
        std::ofstream out(path, std::ios::binary);
        // The file size is a whole number of 1 MiB blocks, so 512 writes give exactly kFileBytes.
        // The stream closes with its scope, before the file is registered.
        for (size_t written = 0; written < kFileBytes; written += block.size()) {
            out << block;
        }
    }

    auto resolver =
        std::make_shared<LocalIpResolver>([] { return std::vector<NetworkInterface>{}; });
    LocalHttpServerOptions options{.preferredPort = 0};
    if (argc > 2) {
        // The argument is in MiB: 4 becomes 4,194,304 bytes. Converting to size_t before the shift
        // keeps large values from overflowing an int.
        options.bufferLimits.largeChunk = static_cast<size_t>(std::max(1, std::atoi(argv[2])))
                                          << 20;
    }
    auto server = std::make_shared<LocalHttpServer>(resolver, options);
    const LocalServerStatus status = runUntilComplete(server->start());
    if (!status.isRunning) {
        std::fprintf(stderr, "start failed: %s\n", status.error.value_or("?").c_str());
        return 1;
    }
    server->registerMediaFile("bench", path);
    const int port = status.port.value();
    download(port);  // warms the page cache

    std::printf(
        "fast client, %zu MiB per download, chunks of %zu MiB once it reads; MB/s alone | "
        "beside %d stalled | ratio\n",
        kFileBytes >> 20, options.bufferLimits.largeChunk >> 20, kStalledClients);
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        // Measured anew in each round, so both halves of a ratio are taken close together.
        const Speed alone = fastDownload(port);
        std::vector<int> stalled;
        for (int i = 0; i < kStalledClients; ++i) {
            stalled.push_back(connectTo(port));
        }
        // The condition is never true, so the loop runs for the full second, giving the server
        // time to take in the stalled clients before anything is measured beside them.
        runUntil([] { return false; }, 1s);
        // Taken before the next fast client connects, so the printed connections and queued bytes
        // describe the stalled clients.
        const LocalServerLoad load = server->load();
        const Speed beside = fastDownload(port);
        for (int fd : stalled) {
            ::close(fd);
        }
        // Lets the server notice the closed sockets, so that leftover connections do not slow the
        // next round's solo download.
        runUntil([&] { return server->load().openConnections == 0; }, 30s);
        const double ratio = beside.megabytesPerSecond / alone.megabytesPerSecond;
        ratios.push_back(ratio);
        std::printf(
            "round %d: %8.0f | %8.0f | %.2f   (server CPU s/GB %.3f | %.3f; %d "
            "connections, %zu MiB queued)\n",
            round + 1, alone.megabytesPerSecond, beside.megabytesPerSecond, ratio,
            alone.serverCpuSecondsPerGigabyte, beside.serverCpuSecondsPerGigabyte,
            load.openConnections, load.queuedBodyBytes >> 20);
    }
    // Sorting puts the lowest ratio first and the median at size / 2: index 1 of 3 rounds, or the
    // upper of the two middle values when the count is even.
    std::sort(ratios.begin(), ratios.end());
    std::printf("ratio: median %.2f, lowest %.2f (target at least 0.80)\n",
                ratios[ratios.size() / 2], ratios.front());
    runUntilComplete(server->stop());
    drainPendingEvents();
    // The file goes first, because rmdir removes only an empty directory.
    std::remove(path.c_str());
    ::rmdir(directory);
    return 0;
}
