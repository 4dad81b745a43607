#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace pelora::testing {

// A hostile host of the LAN: answers every M-SEARCH it hears on the SSDP group with a
// stream of distinct answers (each LOCATION its own) at 40,000 a second, half of them
// naming its own address and half another host (this machine's loopback); with
// `keepFlooding` it goes on sending to the last searcher until it is destroyed. Its own LOCATIONs
// lead to a port that accepts connections and never answers them. Runs on a thread of its own, so
// that it floods at full speed whatever the test's loop does; its sockets belong to the network
// namespace the thread is in when the object is created.
class SsdpFlooder {
  public:
    SsdpFlooder(const std::string& address, long answersPerSearch, bool keepFlooding = false)
        : address_(address), answersPerSearch_(answersPerSearch), keepFlooding_(keepFlooding) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in http = addressOf(address, 0);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&http), sizeof http) != 0 ||
            listen(listener_, 4096) != 0) {
            ADD_FAILURE() << "flooder cannot listen: " << std::strerror(errno);
        }
        socklen_t length = sizeof http;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&http), &length);
        httpPort_ = ntohs(http.sin_port);

        search_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(search_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in any = addressOf("0.0.0.0", 1900);
        ip_mreq group{};
        inet_pton(AF_INET, "239.255.255.250", &group.imr_multiaddr);
        inet_pton(AF_INET, address.c_str(), &group.imr_interface);
        if (bind(search_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
            setsockopt(search_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
            ADD_FAILURE() << "flooder cannot join the SSDP group: " << std::strerror(errno);
        }
        thread_ = std::thread([this] { run(); });
    }
    ~SsdpFlooder() {
        stop_ = true;
        thread_.join();
        close(search_);
        close(listener_);
    }
    SsdpFlooder(const SsdpFlooder&) = delete;
    SsdpFlooder& operator=(const SsdpFlooder&) = delete;

    long answersSent() const { return sent_; }
    long searchesHeard() const { return searches_; }

  private:
    static sockaddr_in addressOf(const std::string& text, uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        inet_pton(AF_INET, text.c_str(), &address.sin_addr);
        return address;
    }

    std::string answer(long n) const {
        const std::string host =
            n % 2 == 0 ? address_ + ":" + std::to_string(httpPort_) : "127.0.0.1:8089";
        return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nLOCATION: http://" + host +
               "/dd/" + std::to_string(n) +
               ".xml\r\nST: urn:schemas-upnp-org:device:MediaRenderer:1\r\nUSN: uuid:" +
               std::to_string(n) + "\r\n\r\n";
    }

    void send(const sockaddr_in& to) {
        const std::string text = answer(next_++);
        if (sendto(search_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                   sizeof to) > 0) {
            ++sent_;
        }
    }

    // Sends what is owed at the flood's pace, listening for searches in between.
    void run() {
        sockaddr_in searcher{};
        long owed = 0;
        bool endless = false;
        const auto start = std::chrono::steady_clock::now();
        char buffer[2048];
        while (!stop_) {
            const bool sending = owed > 0 || endless;
            pollfd ready{search_, POLLIN, 0};
            if (poll(&ready, 1, sending ? 0 : 20) > 0) {
                sockaddr_in from{};
                socklen_t length = sizeof from;
                const ssize_t size = recvfrom(search_, buffer, sizeof buffer, 0,
                                              reinterpret_cast<sockaddr*>(&from), &length);
                if (size > 8 && std::memcmp(buffer, "M-SEARCH", 8) == 0) {
                    ++searches_;
                    searcher = from;
                    owed += answersPerSearch_;
                    endless = keepFlooding_;
                }
                continue;
            }
            if (!sending) {
                continue;
            }
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (static_cast<double>(next_) > elapsed * kAnswersPerSecond) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            for (int i = 0; i < 64 && (owed > 0 || endless); ++i, --owed) {
                send(searcher);
            }
        }
    }

    // The pace of the flood that was seen: 150,000 answers in about 4 s.
    static constexpr double kAnswersPerSecond = 40000;

    std::string address_;
    long answersPerSearch_;
    bool keepFlooding_;
    int listener_ = -1;
    int search_ = -1;
    uint16_t httpPort_ = 0;
    long next_ = 0;
    std::atomic<long> sent_{0};
    std::atomic<long> searches_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace pelora::testing
