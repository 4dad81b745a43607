#pragma once

// Many plain TCP clients at once, written with bare system calls so that they can run on
// a thread of their own, or in a forked child, while the server's loop runs: bursts,
// silent or half-sent requests, clients that never read.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace pelora::testing {

using Clock = std::chrono::steady_clock;

// A socket connecting to 127.0.0.1:port, with a receive buffer of that many bytes when
// given; -1 when even the socket cannot be made.
inline int connectLoopback(int port, bool blocking, int receiveBuffer = 0) {
    const int fd =
        ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0) {
        return -1;
    }
    if (receiveBuffer > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (result != 0 && !(errno == EINPROGRESS && !blocking)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline void sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            return;
        }
        data.remove_prefix(static_cast<size_t>(sent));
    }
}

// Waits up to `limit` for the socket to become readable and reads up to `max` bytes into
// `out` ("" at the end of the stream or on error); false when it stayed silent.
inline bool readOnce(int fd, std::string* out, std::chrono::milliseconds limit,
                     size_t max = 64 * 1024) {
    pollfd waiting{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&waiting, 1, static_cast<int>(limit.count())) <= 0) {
        return false;
    }
    char buffer[64 * 1024];
    const ssize_t got = ::recv(fd, buffer, std::min(max, sizeof buffer), 0);
    out->assign(got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string());
    return true;
}

// Everything until the peer closes, or until `limit` passes.
inline std::string readToEnd(int fd, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    std::string all;
    std::string piece;
    while (Clock::now() < end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (!readOnce(fd, &piece, left) || piece.empty()) {
            break;
        }
        all += piece;
    }
    return all;
}

// Connects `count` clients at once, sends each the request, and collects every reply
// until its connection closes or `limit` passes; a client never answered gets "".
inline std::vector<std::string> burst(int port, int count, const std::string& request,
                                      std::chrono::milliseconds limit) {
    std::vector<int> fds(static_cast<size_t>(count), -1);
    std::vector<std::string> replies(fds.size());
    std::vector<bool> sent(fds.size(), false);
    std::vector<bool> done(fds.size(), false);
    for (auto& fd : fds) {
        fd = connectLoopback(port, false);
    }
    const auto end = Clock::now() + limit;
    std::vector<pollfd> waiting;
    std::vector<size_t> index;
    while (Clock::now() < end) {
        waiting.clear();
        index.clear();
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i] >= 0 && !done[i]) {
                waiting.push_back(
                    {.fd = fds[i], .events = short(sent[i] ? POLLIN : POLLOUT), .revents = 0});
                index.push_back(i);
            }
        }
        if (waiting.empty()) {
            break;
        }
        if (::poll(waiting.data(), waiting.size(), 100) <= 0) {
            continue;
        }
        for (size_t k = 0; k < waiting.size(); ++k) {
            const size_t i = index[k];
            if (waiting[k].revents == 0) {
                continue;
            }
            if (!sent[i]) {
                sendAll(fds[i], request);
                sent[i] = true;
                continue;
            }
            char buffer[16 * 1024];
            const ssize_t got = ::recv(fds[i], buffer, sizeof buffer, 0);
            if (got > 0) {
                replies[i].append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                done[i] = true;
            }
        }
    }
    for (int fd : fds) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    return replies;
}

// Waits until the peer has closed each socket (reading and dropping what arrives);
// the seconds each took, or a negative value for one still open after `limit`.
inline std::vector<double> secondsUntilClosed(const std::vector<int>& fds,
                                              std::chrono::milliseconds limit) {
    const auto start = Clock::now();
    const auto end = start + limit;
    std::vector<double> seconds(fds.size(), -1);
    while (Clock::now() < end) {
        std::vector<pollfd> waiting;
        std::vector<size_t> index;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (seconds[i] < 0) {
                waiting.push_back({.fd = fds[i], .events = POLLIN, .revents = 0});
                index.push_back(i);
            }
        }
        if (waiting.empty()) {
            break;
        }
        if (::poll(waiting.data(), waiting.size(), 50) <= 0) {
            continue;
        }
        for (size_t k = 0; k < waiting.size(); ++k) {
            if (waiting[k].revents == 0) {
                continue;
            }
            char buffer[16 * 1024];
            const ssize_t got = ::recv(waiting[k].fd, buffer, sizeof buffer, 0);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                seconds[index[k]] = std::chrono::duration<double>(Clock::now() - start).count();
            }
        }
    }
    return seconds;
}

// The resident memory of this process in bytes.
inline size_t residentBytes() {
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(statm);
    }
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace pelora::testing
