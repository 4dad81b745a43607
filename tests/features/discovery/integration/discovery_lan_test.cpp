/*
 * Runs discovery against real Avahi daemons and D-Bus buses on a private two-host link. The
 * fixture starts a bus for each host, tv's daemon and three published services; each test starts
 * pc's daemon itself, which lets one of them begin without it. The first test follows a single
 * mDNS source through a missing daemon, found and lost services, a daemon restart and disposal.
 * The second adds a fake SSDP renderer and watches the combined list over many scans, then checks
 * that no file descriptor is left open. Waiting is done by running the main loop, so callbacks
 * keep being delivered.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/async/main_loop.h"
#include "core/registry/registry.h"
#include "core/utils/glib_string.h"
#include "features/discovery/application/discovery_providers.h"
#include "features/discovery/data/mdns_discovery_source.h"
#include "features/discovery/fake_renderer.h"
#include "features/discovery/network_namespace.h"
#include "support/log_capture.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTvAddress = "10.232.1.2";
constexpr const char* kPcAddress = "10.232.1.1";

// Two hosts on a private link, each with its own system bus and Avahi daemon, all
// inside namespaces the test creates. "pc" is this machine: the code under test talks
// to pc's daemon and runs with its thread in pc's namespace. "tv" publishes receivers.
class DiscoveryLanTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tv.created() && pc.created());
        // The process id keeps interface and directory names apart between test processes running
        // at once. Process 12345 gets pa12345t and pa12345p, well within the 15 characters Linux
        // allows for an interface name.
        const std::string id = std::to_string(getpid());
        tvInterface = "pa" + id + "t";
        pcInterface = "pa" + id + "p";
        ASSERT_TRUE(testing::linkNamespaces(tv, tvInterface, std::string(kTvAddress) + "/24", pc,
                                            pcInterface, std::string(kPcAddress) + "/24"));
        // A renderer created in tv joins its multicast group without naming an interface, and this
        // route is what lets the system choose one.
        ASSERT_TRUE(tv.run({"route", "add", "default", "via", kPcAddress}));

        // One directory per process: the bus library keeps the first bus address it reads.
        dir = std::string(g_get_tmp_dir()) + "/pelora-lan-" + id;
        ASSERT_TRUE(testing::runCommand({"mkdir", "-p", dir}));
        // The value is copied before setenv() changes the variable, and an empty optional records
        // that it was not set at all.
        if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
            previousBus = old;
        }
        setenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress("pc").c_str(), 1);

        // Each bus must accept connections before its daemon starts, since the daemon registers
        // itself there. Only tv's daemon is started here; pc's is left to the tests.
        tvBus = startBus("tv");
        pcBus = startBus("pc");
        tvAvahi = startAvahi("tv", tv, tvInterface);
        ASSERT_TRUE(waitForAvahi("tv")) << "the Avahi daemon could not be started";
        // The spaces around the fn value are deliberate: the receiver is expected to be named
        // "Salon TV".
        publishers.push_back(publish("tv", {"Chromecast-1234", "_googlecast._tcp", "8009",
                                            "fn=  Salon TV  ", "md=Chromecast"}));
        // The tab in its name is a space once found, and once lost as well.
        appleTv = publish("tv", {"Apple TV\tChambre", "_airplay._tcp", "7100", "fn=Ignored"});
        // Published with port 0, it is expected to be reported with AirPlay's default port, 7000.
        publishers.push_back(publish("tv", {"Sans Port", "_airplay._tcp", "0"}));
    }

    // Stops things in the reverse order of their dependence: publishers, then daemons, then buses.
    // GoogleTest also calls this after a failed assertion in SetUp(), so some of the processes may
    // never have been started.
    void TearDown() override {
        publishers.clear();
        appleTv.stop();
        pcAvahi.stop();
        tvAvahi.stop();
        pcBus.stop();
        tvBus.stop();
        drainPendingEvents();
        if (previousBus) {
            setenv("DBUS_SYSTEM_BUS_ADDRESS", previousBus->c_str(), 1);
        } else {
            unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        }
        testing::runCommand({"rm", "-rf", dir});
    }

    // A Unix socket with a file path is not tied to a network namespace, so the test can reach
    // both hosts' buses from wherever its thread is.
    std::string busAddress(const std::string& host) const {
        return "unix:path=" + dir + "/" + host + "-bus";
    }

    testing::BackgroundProcess startBus(const std::string& host) {
        const std::string config = dir + "/" + host + "-bus.conf";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the daemon reads it.
        std::ofstream(config)
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\"><busconfig>"
               "<type>system</type><listen>"
            << busAddress(host)
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
               "<allow own=\"*\"/><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
               "</policy></busconfig>";
        testing::BackgroundProcess bus({"dbus-daemon", "--config-file=" + config, "--nofork"});
        const std::string socket = dir + "/" + host + "-bus";
        // The socket file appearing is the sign that the bus is up. If it takes more than five
        // seconds the check below fails, but the bus is still returned.
        runUntil([&] { return g_file_test(socket.c_str(), G_FILE_TEST_EXISTS); }, 5s);
        EXPECT_TRUE(g_file_test(socket.c_str(), G_FILE_TEST_EXISTS)) << "no bus for " << host;
        return bus;
    }

    // The daemon gets a private /run in a mount namespace of its own, so that it never
    // meets the machine's own daemon files.
    testing::BackgroundProcess startAvahi(const std::string& host,
                                          const testing::NetworkNamespace& ns,
                                          const std::string& interface) {
        const std::string config = dir + "/" + host + "-avahi.conf";
        // Workstation and host information records are turned off and the daemon is limited to the
        // test's link, so browsing shows little besides what the tests publish.
        std::ofstream(config) << "[server]\nhost-name=pelora-" << host << "-" << getpid()
                              << "\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=" << interface
                              << "\nenable-dbus=yes\n[wide-area]\nenable-wide-area=no\n"
                                 "[publish]\npublish-workstation=no\npublish-hinfo=no\n";
        // Private propagation keeps the /run mount from spreading outside. The exec replaces the
        // shell with the daemon, so that stopping the process does not merely stop a shell in
        // front of it.
        return testing::BackgroundProcess(
            ns.exec({"unshare", "-m", "--propagation", "private", "sh", "-c",
                     "mount -t tmpfs tmpfs /run && exec avahi-daemon -f " + config +
                         " --no-rlimits --no-chroot --no-drop-root"}),
            {"DBUS_SYSTEM_BUS_ADDRESS=" + busAddress(host)});
    }

    bool waitForAvahi(const std::string& host) {
        // Up to 150 attempts with 100 ms between them: 15 seconds of pauses, plus the time the
        // commands take. A reply is not enough by itself; it must also contain "int32 2".
        for (int i = 0; i < 150; ++i) {
            std::string reply;
            if (testing::runCommand(
                    {"dbus-send", "--system", "--print-reply", "--dest=org.freedesktop.Avahi", "/",
                     "org.freedesktop.Avahi.Server.GetState"},
                    {"DBUS_SYSTEM_BUS_ADDRESS=" + busAddress(host)}, &reply) &&
                reply.find("int32 2") != std::string::npos) {
                return true;
            }
            // A condition that is never true turns runUntil() into a pause during which the main
            // loop still runs.
            runUntil([] { return false; }, 100ms);
        }
        return false;
    }

    // True once `host`'s daemon has resolved the named service (a name without spaces).
    bool waitForResolved(const std::string& host, const std::string& type,
                         const std::string& name) {
        for (int i = 0; i < 100; ++i) {
            std::string listing;
            // The -t option ends the command once it has listed what is known, so each attempt is
            // a snapshot and the loop repeats it.
            testing::runCommand({"avahi-browse", "-rpt", type},
                                {"DBUS_SYSTEM_BUS_ADDRESS=" + busAddress(host)}, &listing);
            // For Mon-PC the text looked for is ";Mon-PC;_googlecast._tcp;local;". Lines starting
            // with "=" are the resolved entries of the parsable output.
            if (listing.find(";" + name + ";" + type + ";local;") != std::string::npos &&
                listing.find("=;") != std::string::npos) {
                return true;
            }
            runUntil([] { return false; }, 100ms);
        }
        return false;
    }

    // The arguments are the service name, type, port and TXT entries, in the order avahi-publish
    // takes them. A service stays published as long as its process runs, so stopping the process
    // withdraws it.
    testing::BackgroundProcess publish(const std::string& host, std::vector<std::string> args) {
        args.insert(args.begin(), {"avahi-publish", "-f", "-s"});
        return testing::BackgroundProcess(args, {"DBUS_SYSTEM_BUS_ADDRESS=" + busAddress(host)});
    }

    // Declared ahead of the processes, the namespaces are destroyed after them.
    testing::NetworkNamespace tv{"t"};
    testing::NetworkNamespace pc{"p"};
    std::string tvInterface;
    std::string pcInterface;
    std::string dir;
    std::optional<std::string> previousBus;
    testing::BackgroundProcess tvBus;
    testing::BackgroundProcess pcBus;
    testing::BackgroundProcess tvAvahi;
    testing::BackgroundProcess pcAvahi;
    testing::BackgroundProcess appleTv;
    std::vector<testing::BackgroundProcess> publishers;
};

// Returns the first match and skips updates without a receiver, such as losses. It cannot reveal a
// duplicate report, which is why the test counts those separately.
std::optional<TvReceiver> findReceiver(const std::vector<MdnsDiscoveryUpdate>& updates,
                                       const std::string& id) {
    for (const auto& update : updates) {
        if (update.receiver && update.receiver->id == id) {
            return update.receiver;
        }
    }
    return std::nullopt;
}

TEST_F(DiscoveryLanTest, MdnsReportsTheNetworksReceiversAndTheirLoss) {
    testing::EnterNamespace inPc(pc);
    testing::LogCapture logs;
    auto source = std::make_shared<MdnsDiscoverySource>();
    std::vector<MdnsDiscoveryUpdate> updates;
    bool done = false;
    // The callbacks hold references to the locals above; declared after them, the subscription is
    // destroyed first.
    Subscription watch = source->updates().listen(
        [&](const MdnsDiscoveryUpdate& update) { updates.push_back(update); },
        [&] { done = true; });

    // This machine's daemon is not running yet: both types fail, nothing else does.
    runUntilComplete(source->start());
    EXPECT_TRUE(logs.contains("Impossible de démarrer le scan mDNS _googlecast._tcp"));
    EXPECT_TRUE(logs.contains("Impossible de démarrer le scan mDNS _airplay._tcp"));

    // Once it runs, a later start browses. A service of this machine itself is ignored.
    pcAvahi = startAvahi("pc", pc, pcInterface);
    ASSERT_TRUE(waitForAvahi("pc")) << "the Avahi daemon could not be started";
    publishers.push_back(publish("pc", {"Mon-PC", "_googlecast._tcp", "8009", "fn=Mon PC"}));
    // Without this wait, the later check that Mon-PC is not reported could pass merely because the
    // daemon did not know it yet.
    ASSERT_TRUE(waitForResolved("pc", "_googlecast._tcp", "Mon-PC"));
    runUntilComplete(source->start());
    // This repeated start must not add a second browser; the count further down would then be 2.
    runUntilComplete(source->start());
    EXPECT_TRUE(logs.contains("Scan mDNS démarré pour _googlecast._tcp"));

    const std::string tvHost = kTvAddress;
    // Services are resolved in no fixed order, so the condition looks for all three among
    // everything received so far.
    ASSERT_TRUE(runUntil(
        [&] {
            return findReceiver(updates, "googleCast:" + tvHost + ":8009") &&
                   findReceiver(updates, "airPlay:" + tvHost + ":7100") &&
                   findReceiver(updates, "airPlay:" + tvHost + ":7000");
        },
        30s));
    // The own service, known to the daemon before browsing began, has had time to be
    // resolved as well.
    runUntil([] { return false; }, 1s);
    EXPECT_EQ(findReceiver(updates, "googleCast:" + tvHost + ":8009")->name, "Salon TV");
    EXPECT_EQ(findReceiver(updates, "airPlay:" + tvHost + ":7100")->name, "Apple TV Chambre");
    const auto portless = findReceiver(updates, "airPlay:" + tvHost + ":7000");
    EXPECT_EQ(portless->name, "Sans Port");
    EXPECT_EQ(portless->host, tvHost);
    EXPECT_EQ(portless->port, 7000);
    for (const auto& update : updates) {
        // The message reads update.receiver only when the check fails, and then it is known to be
        // set.
        EXPECT_FALSE(update.receiver && update.receiver->host == kPcAddress)
            << "own service reported: " << update.receiver->name;
    }
    // Started twice, yet one browser per type: each service is reported once.
    EXPECT_EQ(std::count_if(updates.begin(), updates.end(),
                            [&](const MdnsDiscoveryUpdate& u) {
                                return u.receiver &&
                                       u.receiver->id == "googleCast:" + tvHost + ":8009";
                            }),
              1);

    appleTv.stop();
    ASSERT_TRUE(runUntil(
        [&] {
            return std::any_of(updates.begin(), updates.end(), [](const MdnsDiscoveryUpdate& u) {
                // A loss carries no receiver and hence no id, so it is matched by service name and
                // protocol. The name has its tab replaced by a space, just as when it was found.
                return u.removed && u.serviceName == "Apple TV Chambre" &&
                       u.protocol == CastProtocolType::airPlay && !u.receiver;
            });
        },
        15s));

    // The daemon restarts: browsing resumes by itself once it is back.
    pcAvahi.stop();
    // The loss must be noticed before the daemon is started again, otherwise the restart would not
    // test the recovery.
    ASSERT_TRUE(runUntil([&] { return logs.contains("Démon Avahi perdu"); }, 10s));
    // Old reports are dropped so that the receiver found below can only come from the resumed
    // browsing.
    updates.clear();
    pcAvahi = startAvahi("pc", pc, pcInterface);
    ASSERT_TRUE(waitForAvahi("pc")) << "the Avahi daemon could not be restarted";
    ASSERT_TRUE(runUntil(
        [&] { return findReceiver(updates, "googleCast:" + tvHost + ":8009").has_value(); }, 30s));

    runUntilComplete(source->dispose());
    const size_t reported = updates.size();
    // Withdrawing the services would normally produce losses; after dispose() the number of
    // updates must not change.
    publishers.clear();
    runUntil([] { return false; }, 1s);
    EXPECT_EQ(updates.size(), reported);
    EXPECT_TRUE(done);
}

// True for an empty list. Equal names may follow one another; equal ids may not.
bool sortedWithUniqueIds(const std::vector<TvReceiver>& receivers) {
    std::set<std::string> ids;
    for (size_t i = 0; i < receivers.size(); ++i) {
        if (!ids.insert(receivers[i].id).second) {
            return false;
        }
        if (i > 0) {
            // Lower-casing matters because a plain comparison puts capitals first: "Zoe" would
            // come before "bureau".
            if (takeGlibString(g_utf8_strdown(receivers[i - 1].name.c_str(), -1)) >
                takeGlibString(g_utf8_strdown(receivers[i].name.c_str(), -1))) {
                return false;
            }
        }
    }
    return true;
}

// How long the holder runs against the stand-ins; PELORA_DISCOVERY_SOAK_SECONDS
// lengthens it for a soak run.
std::chrono::seconds soakDuration() {
    // atoi() gives 0 for text that does not start with a number, which leaves no time for the
    // periodic scans.
    const char* text = std::getenv("PELORA_DISCOVERY_SOAK_SECONDS");
    return std::chrono::seconds(text != nullptr ? std::atoi(text) : 8);
}

TEST_F(DiscoveryLanTest, DiscoveryNotifierKeepsOneSortedListWithASelection) {
    pcAvahi = startAvahi("pc", pc, pcInterface);
    ASSERT_TRUE(waitForAvahi("pc")) << "the Avahi daemon could not be started";
    std::optional<testing::FakeRenderer> renderer;
    {
        // Sockets stay in the namespace where they were created, so the renderer remains on tv
        // after this block ends and the thread leaves it.
        testing::EnterNamespace inTv(tv);
        renderer.emplace(kTvAddress, "0.0.0.0", 1900, "239.255.255.250");
    }
    renderer->setPage("/dd.xml", {200, "text/xml", testing::rendererDescription("Bureau"), false});
    renderer->setAnswers({renderer->answerWithLocation(renderer->url("/dd.xml"))});

    testing::EnterNamespace inPc(pc);
    // Taken once the renderer exists and before the registry does, so the difference at the end
    // belongs to discovery alone.
    const int descriptorsBefore = testing::openDescriptorCount();
    {
        // The inner block destroys the registry, notifier and subscription before the descriptors
        // are counted again.
        SsdpDiscoverySource::Options ssdpOptions;
        // A short listening window and the 300 ms timing below fit many scans into the few seconds
        // of the run.
        ssdpOptions.timings.listenWindow = 200ms;
        Registry registry({ssdpDiscoverySourceProvider.overrideWith([ssdpOptions](Ref) {
                               return std::make_shared<SsdpDiscoverySource>(
                                   std::make_shared<HttpClient>(), ssdpOptions);
                           }),
                           discoveryProvider.overrideWith([](Ref) {
                               return std::make_shared<DiscoveryNotifier>(DiscoveryTimings{300ms});
                           })});
        auto notifier = registry.read(discoveryProvider);
        int badStates = 0;
        int changes = 0;
        Subscription watch = registry.listen(
            discoveryProvider, [&](const DiscoveryState&, const DiscoveryState& next) {
                ++changes;
                // Every published state is checked, not just the last: a list that is briefly
                // unsorted, holds an id twice or has receivers but no selection counts as bad.
                if (!sortedWithUniqueIds(next.receivers) ||
                    (!next.receivers.empty() && !next.selectedReceiver())) {
                    ++badStates;
                }
            });
        // Three receivers come from tv's mDNS services and the fourth, "Bureau", from the renderer
        // over SSDP.
        ASSERT_TRUE(runUntil([&] { return notifier->state().receivers.size() == 4; }, 30s));
        EXPECT_FALSE(notifier->state().isScanning);
        const int requestsBefore = renderer->descriptionRequests();

        runUntil([] { return false; }, soakDuration());

        const DiscoveryState& state = notifier->state();
        std::vector<std::string> names;
        for (const auto& r : state.receivers) {
            names.push_back(r.name);
        }
        // The order mixes both sources by name, so "Bureau" from SSDP stands between two mDNS
        // receivers.
        EXPECT_EQ(names, (std::vector<std::string>{"Apple TV Chambre", "Bureau", "Salon TV",
                                                   "Sans Port"}));
        EXPECT_TRUE(state.selectedReceiver());
        EXPECT_EQ(badStates, 0);
        EXPECT_GT(changes, 0);
        // The periodic scans kept running and describing the renderer.
        EXPECT_GT(renderer->descriptionRequests(), requestsBefore + 5);
        registry.dispose();
        // Gives closings that finish asynchronously time to run before the count below.
        runUntil([] { return false; }, 1s);
    }
    // Every socket of the scans, the HTTP client and the Avahi client is gone.
    EXPECT_EQ(testing::openDescriptorCount(), descriptorsBefore);
}

}  // namespace
}  // namespace pelora
