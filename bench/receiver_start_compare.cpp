// From the start of a command to the request that hands the receiver its URL, for a
// direct-play MP4: `pelora-cli cast FILE --to 127.0.0.1 --family F` next to a minimal
// sender issuing the same request, in the same run, in turns (the order alternates from
// pair to pair). The receivers are the stand-ins of the tests: a Cast device that
// launches the media application (time of LOAD), a DLNA renderer (SetAVTransportURI)
// and an AirPlay receiver (POST /play). Every pair is printed, then per family the
// medians of both sides and the median of the per-pair ratios (target: under 1.5). Each
// pair also times ffprobe alone on the file, the part of pelora-cli's start that a
// minimal sender, which knows nothing about the file, does not have.
//
// Runs as root in a network namespace of its own, so the receivers' default ports are
// free and nothing leaves the machine. The minimal senders are bench/minimal_senders:
// node with the castv2-client package (receiver_start_compare.sh installs it there), and
// curl.
//
// Usage: receiver_start_compare MINIMAL_SENDERS_DIRECTORY [PAIRS]

#include <gio/gio.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/port_forwarder.h"
#include "core/async/main_loop.h"
#include "features/cast_protocols/data/google_cast/fake_cast_device.h"
#include "features/cast_protocols/data/recording_http_device.h"
#include "support/scratch_dir.h"

namespace {

using namespace pelora;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

const std::string kReceiverNs = "urn:x-cast:com.google.cast.receiver";
const std::string kMediaNs = "urn:x-cast:com.google.cast.media";

bool enterPrivateNetwork() {
    if (unshare(CLONE_NEWNET) != 0) {
        std::perror("unshare(CLONE_NEWNET) (run as root)");
        return false;
    }
    return std::system("ip link set lo up") == 0;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One command run until the receiver saw its request; the child is then ended.
class Run {
  public:
    Run(const std::vector<std::string>& argv, const pelora::testing::ScratchDir& home) {
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
            G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
        const std::string noBus = "unix:path=" + home.join("no-bus");
        for (const auto& [name, value] :
             std::vector<std::pair<std::string, std::string>>{{"HOME", home.path()},
                                                              {"TMPDIR", home.path()},
                                                              {"XDG_DATA_HOME", home.join("data")},
                                                              {"DBUS_SYSTEM_BUS_ADDRESS", noBus},
                                                              {"DBUS_SESSION_BUS_ADDRESS", noBus},
                                                              {"LANG", "C"}}) {
            g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
        }
        std::vector<const gchar*> args;
        for (const auto& arg : argv) {
            args.push_back(arg.c_str());
        }
        args.push_back(nullptr);
        start_ = Clock::now();
        process_ = g_subprocess_launcher_spawnv(launcher, args.data(), nullptr);
        g_object_unref(launcher);
    }
    ~Run() {
        if (process_ == nullptr) {
            return;
        }
        g_subprocess_send_signal(process_, SIGINT);
        bool exited = false;
        g_subprocess_wait_async(
            process_, nullptr,
            [](GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; },
            &exited);
        if (!runUntil([&] { return exited; }, 10s)) {
            g_subprocess_force_exit(process_);
            runUntil([&] { return exited; }, 5s);
        }
        g_object_unref(process_);
    }

    // Milliseconds from the start to the program's exit.
    std::optional<double> untilExit() {
        if (process_ == nullptr) {
            return std::nullopt;
        }
        bool exited = false;
        g_subprocess_wait_async(
            process_, nullptr,
            [](GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; },
            &exited);
        runUntil([&] { return exited; }, 30s);
        return std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
    }
    // Milliseconds from the start to `arrival`, or absent when it never came.
    std::optional<double> until(const std::optional<Clock::time_point>& arrival) {
        if (process_ == nullptr || !runUntil([&] { return arrival.has_value(); }, 30s)) {
            return std::nullopt;
        }
        return std::chrono::duration<double, std::milli>(*arrival - start_).count();
    }

  private:
    GSubprocess* process_ = nullptr;
    Clock::time_point start_;
};

// A Cast device that launches whatever it is asked to, answering each request by its id,
// and notes when a LOAD arrives.
struct CastStandIn {
    pelora::testing::FakeCastDevice device;
    std::optional<Clock::time_point> loaded;

    CastStandIn() {
        device.setScript([this](pelora::testing::FakeCastDevice& d, const CastMessage& message) {
            const Json payload = Json::parse(message.payloadUtf8, nullptr, false);
            if (!payload.is_object()) {
                return;
            }
            const Json requestId = payload.value("requestId", Json(0));
            const std::string type = payload.value("type", "");
            if (message.namespace_ == kReceiverNs && (type == "GET_STATUS" || type == "LAUNCH")) {
                Json status = {{"volume", {{"level", 0.5}, {"muted", false}}}};
                if (type == "LAUNCH") {
                    status["applications"] =
                        Json::array({{{"appId", "CC1AD845"},
                                      {"displayName", "Default Media Receiver"},
                                      {"transportId", "web-5"},
                                      {"sessionId", "s-1"},
                                      {"namespaces", Json::array()}}});
                }
                d.send(kReceiverNs,
                       {{"type", "RECEIVER_STATUS"}, {"requestId", requestId}, {"status", status}});
            } else if (message.namespace_ == kMediaNs && type == "LOAD" && !loaded) {
                loaded = Clock::now();
            }
        });
    }
};

// An HTTP receiver that answers every request and notes when the one that matters came.
struct HttpStandIn {
    pelora::testing::RecordingHttpDevice device;
    std::optional<Clock::time_point> arrived;

    explicit HttpStandIn(std::function<bool(const pelora::testing::RecordedRequest&)> matters) {
        device.setResponder([this, matters](const pelora::testing::RecordedRequest& request) {
            if (!arrived && matters(request)) {
                arrived = Clock::now();
            }
            return pelora::testing::DeviceAnswer(200);
        });
    }
};

struct Family {
    const char* name;                           // as --family takes it
    std::string minimal;                        // the minimal sender's command, before HOST URL
    std::optional<Clock::time_point>* arrival;  // set by the stand-in
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s MINIMAL_SENDERS_DIRECTORY [PAIRS]\n", argv[0]);
        return 2;
    }
    const std::string senders = argv[1];
    const int pairs = argc > 2 ? std::atoi(argv[2]) : 12;
    if (!enterPrivateNetwork()) {
        return 1;
    }
    pelora::testing::ScratchDir scratch;
    const std::string clip = scratch.join("clip.mp4");
    const std::string make =
        "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
        "testsrc2=size=1280x720:rate=30:duration=10 -f lavfi -i sine=duration=10 -c:v libx264 "
        "-preset veryfast -c:a aac -shortest '" +
        clip + "'";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "could not make the clip\n");
        return 1;
    }
    const std::string url = "http://127.0.0.1:8089/media/clip/video.mp4";

    CastStandIn cast;
    const pelora::testing::PortForwarder castPort(8009, cast.device.port());
    HttpStandIn renderer([](const pelora::testing::RecordedRequest& request) {
        return request.header("SOAPACTION").value_or("").find("#SetAVTransportURI") !=
               std::string::npos;
    });
    const pelora::testing::PortForwarder rendererPort(49152, renderer.device.port());
    HttpStandIn airPlay(
        [](const pelora::testing::RecordedRequest& request) { return request.path == "/play"; });
    const pelora::testing::PortForwarder airPlayPort(7000, airPlay.device.port());

    const std::vector<Family> families{
        {"googleCast", "node " + senders + "/cast.js", &cast.loaded},
        {"dlna", "sh " + senders + "/dlna.sh", &renderer.arrived},
        {"airPlay", "sh " + senders + "/airplay.sh", &airPlay.arrived},
    };
    int failures = 0;
    for (const Family& family : families) {
        std::vector<double> ours;
        std::vector<double> minimal;
        std::vector<double> ratios;
        std::vector<double> probes;
        for (int pair = 0; pair < pairs; ++pair) {
            std::optional<double> sides[2];
            for (int turn = 0; turn < 2; ++turn) {
                const bool pelora = (turn == 0) == (pair % 2 == 0);
                pelora::testing::ScratchDir home;
                std::vector<std::string> command;
                if (pelora) {
                    command = {PELORA_CLI_PATH, "cast",     clip,       "--to",
                               "127.0.0.1",     "--family", family.name};
                } else {
                    command = {"sh", "-c", family.minimal + " 127.0.0.1 " + url};
                }
                family.arrival->reset();
                {
                    Run run(command, home);
                    sides[pelora ? 0 : 1] = run.until(*family.arrival);
                }
                drainPendingEvents();
            }
            if (!sides[0] || !sides[1]) {
                std::fprintf(stderr, "%s pair %d: %s never reached the receiver\n", family.name,
                             pair + 1, sides[0] ? "the minimal sender" : "pelora-cli");
                ++failures;
                continue;
            }
            {
                pelora::testing::ScratchDir home;
                Run probe({"ffprobe", "-v", "quiet", "-print_format", "json", "-show_format",
                           "-show_streams", clip},
                          home);
                probes.push_back(probe.untilExit().value_or(0));
            }
            ours.push_back(*sides[0]);
            minimal.push_back(*sides[1]);
            ratios.push_back(*sides[0] / *sides[1]);
            std::printf(
                "%-10s pair %2d: pelora-cli %6.1f ms, minimal sender %6.1f ms, ratio %.2f "
                "(ffprobe alone %.1f ms)\n",
                family.name, pair + 1, *sides[0], *sides[1], ratios.back(), probes.back());
            std::fflush(stdout);
        }
        if (!ours.empty()) {
            std::printf(
                "%-10s median of %zu pairs: pelora-cli %.1f ms, minimal sender %.1f ms, "
                "ratio %.2f (ffprobe alone %.1f ms)\n",
                family.name, ours.size(), median(ours), median(minimal), median(ratios),
                median(probes));
        }
    }
    return failures == 0 ? 0 : 1;
}
