// From the start of a command to the request that hands the receiver its URL, for a
// direct-play MP4: `pelora-cli cast FILE --to 127.0.0.1 --family F` next to a minimal
// sender of the same protocol, in the same run, in turns (the order alternates from pair
// to pair). The receivers are the stand-ins of the tests: a Cast device that launches
// the media application (time of LOAD), a DLNA renderer (SetAVTransportURI) and an
// AirPlay receiver (POST /play).
//
// pelora-cli runs twice per pair with the same home: cold (the first cast of the file:
// ffprobe runs) and warm (the same file again: its probe report is taken from the
// user's cache). The minimal senders are node scripts that do what any sender of a local
// file must: serve the file at the URL they hand over, then make the protocol's request
// (for Cast with the castv2-client package, which receiver_start_compare.sh installs).
// For DLNA and AirPlay the bare request sent by curl, serving nothing, is timed too.
// Every pair is printed, then per family the medians of each side and of the per-pair
// ratios to the minimal sender (target: under 1.5). Each pair also times ffprobe alone
// on the file, the part of a cold start that a sender which knows nothing about the file
// does not have.
//
// Runs as root in a network namespace of its own, so the receivers' default ports are
// free and nothing leaves the machine.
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
    std::string minimal;                        // the node sender, before HOST URL FILE
    std::string bare;                           // the curl request alone, or empty
    std::optional<Clock::time_point>* arrival;  // set by the stand-in
};

// The sides of one pair, in milliseconds.
struct Pair {
    double cold = 0;
    double warm = 0;
    double minimal = 0;
    std::optional<double> bare;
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
        {"googleCast", "node " + senders + "/cast.js", "", &cast.loaded},
        {"dlna", "node " + senders + "/dlna.js", "sh " + senders + "/dlna.sh", &renderer.arrived},
        {"airPlay", "node " + senders + "/airplay.js", "sh " + senders + "/airplay.sh",
         &airPlay.arrived},
    };
    int failures = 0;
    for (const Family& family : families) {
        std::vector<Pair> done;
        std::vector<double> probes;
        for (int pair = 0; pair < pairs; ++pair) {
            // Both runs of pelora-cli share this home, so the second one finds the report.
            pelora::testing::ScratchDir peloraHome;
            const auto timed = [&](const std::vector<std::string>& command,
                                   const pelora::testing::ScratchDir& home) {
                family.arrival->reset();
                std::optional<double> elapsed;
                {
                    Run run(command, home);
                    elapsed = run.until(*family.arrival);
                }
                drainPendingEvents();
                return elapsed;
            };
            const std::vector<std::string> pelora{PELORA_CLI_PATH, "cast",     clip,       "--to",
                                                  "127.0.0.1",     "--family", family.name};
            const auto shell = [&](const std::string& sender) {
                // exec: the interruption that ends a run must reach the sender itself.
                return std::vector<std::string>{
                    "sh", "-c", "exec " + sender + " 127.0.0.1 " + url + " '" + clip + "'"};
            };
            std::optional<double> cold, warm, minimal, bare;
            const auto runPelora = [&] {
                cold = timed(pelora, peloraHome);
                warm = timed(pelora, peloraHome);
            };
            const auto runMinimal = [&] {
                pelora::testing::ScratchDir home;
                minimal = timed(shell(family.minimal), home);
                if (!family.bare.empty()) {
                    bare = timed(shell(family.bare), home);
                }
            };
            if (pair % 2 == 0) {
                runPelora();
                runMinimal();
            } else {
                runMinimal();
                runPelora();
            }
            if (!cold || !warm || !minimal || (!family.bare.empty() && !bare)) {
                std::fprintf(stderr, "%s pair %d: a sender never reached the receiver\n",
                             family.name, pair + 1);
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
            done.push_back({*cold, *warm, *minimal, bare});
            std::printf(
                "%-10s pair %2d: pelora-cli cold %6.1f ms, warm %6.1f ms; minimal sender %6.1f "
                "ms (ratios %.2f cold, %.2f warm)",
                family.name, pair + 1, *cold, *warm, *minimal, *cold / *minimal, *warm / *minimal);
            if (bare) {
                std::printf("; curl alone %5.1f ms (warm %.2f)", *bare, *warm / *bare);
            }
            std::printf("; ffprobe alone %.1f ms\n", probes.back());
            std::fflush(stdout);
        }
        if (done.empty()) {
            continue;
        }
        const auto medianOf = [&](const std::function<double(const Pair&)>& field) {
            std::vector<double> values;
            for (const Pair& p : done) {
                values.push_back(field(p));
            }
            return median(values);
        };
        std::printf(
            "%-10s median of %zu pairs: pelora-cli cold %.1f ms, warm %.1f ms; minimal sender "
            "%.1f ms; ratio cold %.2f, warm %.2f",
            family.name, done.size(), medianOf([](const Pair& p) { return p.cold; }),
            medianOf([](const Pair& p) { return p.warm; }),
            medianOf([](const Pair& p) { return p.minimal; }),
            medianOf([](const Pair& p) { return p.cold / p.minimal; }),
            medianOf([](const Pair& p) { return p.warm / p.minimal; }));
        if (done.front().bare) {
            std::printf("; curl alone %.1f ms, ratio warm %.2f, cold %.2f",
                        medianOf([](const Pair& p) { return *p.bare; }),
                        medianOf([](const Pair& p) { return p.warm / *p.bare; }),
                        medianOf([](const Pair& p) { return p.cold / *p.bare; }));
        }
        std::printf("; ffprobe alone %.1f ms\n", median(probes));
    }
    return failures == 0 ? 0 : 1;
}
