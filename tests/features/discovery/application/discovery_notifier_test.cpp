/*
 * Drives a DiscoveryNotifier through a Registry in which the mDNS source, the SSDP source and the
 * prober are fakes, and checks the receiver list, the selection and the isScanning flag it
 * publishes. mDNS updates enter through report(), scan results through ssdp->answer(), and typed
 * receivers through addManualReceiver(). All three routes meet in one list keyed by an id made of
 * protocol, host and port, so a report, a scan or a manual entry with an id already listed
 * replaces that entry. Scans stay pending until a test answers them, which lets the tests act
 * while one is running.
 */
#include "features/discovery/application/discovery_notifier.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/async/main_loop.h"
#include "core/registry/registry.h"
#include "features/discovery/application/discovery_providers.h"
#include "support/fake_receiver_browser.h"
#include "support/fake_receiver_prober.h"
#include "support/fake_receiver_scanner.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;

TvReceiver receiver(CastProtocolType protocol, const std::string& name, const std::string& host,
                    bool manual = false) {
    TvReceiver r;
    r.protocol = protocol;
    r.name = name;
    r.host = host;
    r.port = defaultPort(protocol);
    r.id = std::string(toString(protocol)) + ":" + host + ":" + std::to_string(r.port);
    r.isManual = manual;
    return r;
}
TvReceiver cast(const std::string& name, const std::string& host) {
    return receiver(CastProtocolType::googleCast, name, host);
}
TvReceiver airPlay(const std::string& name, const std::string& host) {
    return receiver(CastProtocolType::airPlay, name, host);
}
TvReceiver dlna(const std::string& name, const std::string& host) {
    TvReceiver r = receiver(CastProtocolType::dlna, name, host);
    // The control URL is what separates a scanned renderer from one typed in by hand, which has
    // none; the manual receiver test checks for both.
    r.avTransportControlUrl = "http://" + host + ":49152/AVTransport/control";
    return r;
}

class DiscoveryNotifierTest : public ::testing::Test {
  protected:
    // With a period of one hour no background scan falls inside a test, so the pending scans are
    // the start-up one and those the test requests.
    explicit DiscoveryNotifierTest(std::chrono::milliseconds period = 1h)
        : registry({mdnsDiscoverySourceProvider.overrideWithValue(mdns),
                    ssdpDiscoverySourceProvider.overrideWithValue(ssdp),
                    manualReceiverProberProvider.overrideWithValue(prober),
                    discoveryProvider.overrideWith([period](Ref) {
                        // The period is captured by value because the registry keeps this factory
                        // and calls it after the constructor's parameter is gone.
                        return std::make_shared<DiscoveryNotifier>(DiscoveryTimings{period});
                    })}) {}

    void TearDown() override {
        // Disposal comes first, so the scans released next end against a disposed notifier and
        // cannot change its state. The final drain lets what they queued run while the fakes still
        // exist. Some tests have already disposed the registry by then, so a second dispose() has
        // to be harmless.
        registry.dispose();
        ssdp->answerAll();
        drainPendingEvents();
    }

    static std::shared_ptr<testing::FakeReceiverScanner> heldScanner() {
        auto scanner = std::make_shared<testing::FakeReceiverScanner>();
        // Set before the registry can hand the scanner to a notifier, so that even the start-up
        // scan is held.
        scanner->holdScans = true;
        return scanner;
    }

    // Creates the holder and lets it start: mDNS started, first scan waiting.
    std::shared_ptr<DiscoveryNotifier> started() {
        auto notifier = registry.read(discoveryProvider);
        drainPendingEvents();
        return notifier;
    }
    // Drains after reporting, so the notifier has handled the update by the time this returns and
    // the caller can check the state at once.
    void report(MdnsDiscoveryUpdate update) {
        mdns->report(std::move(update));
        drainPendingEvents();
    }
    // Keeps the order of the list, so comparing the result checks the sorting as well as the
    // content.
    static std::vector<std::string> ids(const DiscoveryState& state) {
        std::vector<std::string> out;
        for (const auto& r : state.receivers) {
            out.push_back(r.id);
        }
        return out;
    }
    static std::vector<std::string> names(const DiscoveryState& state) {
        std::vector<std::string> out;
        for (const auto& r : state.receivers) {
            out.push_back(r.name);
        }
        return out;
    }

    std::shared_ptr<testing::FakeReceiverBrowser> mdns =
        std::make_shared<testing::FakeReceiverBrowser>();
    // Each scan waits until the test answers it.
    std::shared_ptr<testing::FakeReceiverScanner> ssdp = heldScanner();
    std::shared_ptr<testing::FakeReceiverProber> prober =
        std::make_shared<testing::FakeReceiverProber>();
    // Must stay the last member: the constructor passes mdns, ssdp and prober to it, and members
    // are initialised in the order they are declared.
    Registry registry;
};

TEST(DiscoveryNotifierSortTest, OrdersByLowerCaseNameCharacterByCharacter) {
    // The comparison follows character codes, not dictionary order. In lower case "a" comes before
    // "tv", and "tv" before "tv 2" because a prefix sorts first. An accented É becomes é (U+00E9),
    // which lies after z (U+007A), so "zèbre" comes before "Écran".
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
        {{"beta", "Alpha", "alpha 2"}, {"Alpha", "alpha 2", "beta"}},
        {{"TV 2", "TV", "Z", "a"}, {"a", "TV", "TV 2", "Z"}},
        {{"Écran", "zèbre", "ÉCRAN b"}, {"zèbre", "Écran", "ÉCRAN b"}},
    };
    for (const auto& [input, expected] : cases) {
        std::vector<TvReceiver> receivers;
        for (size_t i = 0; i < input.size(); ++i) {
            receivers.push_back(cast(input[i], "10.0.0." + std::to_string(i + 1)));
        }
        std::vector<std::string> sorted;
        for (const auto& r : DiscoveryNotifier::_sortReceivers(receivers)) {
            sorted.push_back(r.name);
        }
        EXPECT_EQ(sorted, expected);
    }
}

TEST_F(DiscoveryNotifierTest, StartsDiscoveryAndSelectsTheFirstReceiverFound) {
    auto notifier = registry.read(discoveryProvider);
    EXPECT_TRUE(notifier->state().receivers.empty());
    EXPECT_FALSE(notifier->state().selectedReceiverId);
    // The flag is already on in the first state, before any queued event has run.
    EXPECT_TRUE(notifier->state().isScanning);

    drainPendingEvents();
    EXPECT_EQ(mdns->starts, 1);
    ASSERT_EQ(ssdp->pending.size(), 1u);
    EXPECT_TRUE(notifier->state().isScanning);

    // The answer takes effect without a drain. Salon is answered first but Bureau sorts first, and
    // the automatic selection follows the sorted list, hence the id with 192.168.1.32.
    ssdp->answer({dlna("Salon", "192.168.1.31"), dlna("Bureau", "192.168.1.32")});
    EXPECT_EQ(names(notifier->state()), (std::vector<std::string>{"Bureau", "Salon"}));
    EXPECT_EQ(notifier->state().selectedReceiverId, "dlna:192.168.1.32:49152");
    EXPECT_FALSE(notifier->state().isScanning);
}

TEST_F(DiscoveryNotifierTest, MdnsReportsAddReplaceAndRemoveDiscoveredReceivers) {
    auto notifier = started();
    report(MdnsDiscoveryUpdate::found(cast("Salon", "192.168.1.20")));
    EXPECT_EQ(notifier->state().selectedReceiverId, "googleCast:192.168.1.20:8009");
    report(MdnsDiscoveryUpdate::found(airPlay("Chambre", "192.168.1.21")));
    report(MdnsDiscoveryUpdate::found(airPlay("Atelier", "192.168.1.22")));
    // Same name and protocol as the discovered Chambre but another host, so the two have different
    // ids and both stay listed.
    notifier->addManualReceiver("192.168.1.23", "Chambre", CastProtocolType::airPlay).detach();
    drainPendingEvents();
    // Adding a manual receiver selects it, so the selection is moved back to the discovered
    // Chambre, whose loss is tested below.
    notifier->selectReceiver("airPlay:192.168.1.21:7000");
    EXPECT_EQ(names(notifier->state()),
              (std::vector<std::string>{"Atelier", "Chambre", "Chambre", "Salon"}));

    // A Google Cast receiver listed under its "fn" name survives the loss of its
    // instance name; a loss of the other family's service with its name removes nothing.
    report(MdnsDiscoveryUpdate::lost("Chromecast-1234", CastProtocolType::googleCast));
    // A loss carries a name and a protocol but no id, so both must match the listed entry for it
    // to be removed.
    report(MdnsDiscoveryUpdate::lost("Salon", CastProtocolType::airPlay));
    EXPECT_EQ(notifier->state().receivers.size(), 4u);

    // The lost AirPlay service goes, the manual receiver of the same name stays, and the
    // selection moves to the first receiver.
    report(MdnsDiscoveryUpdate::lost("Chambre", CastProtocolType::airPlay));
    EXPECT_EQ(ids(notifier->state()),
              (std::vector<std::string>{"airPlay:192.168.1.22:7000", "airPlay:192.168.1.23:7000",
                                        "googleCast:192.168.1.20:8009"}));
    EXPECT_EQ(notifier->state().selectedReceiverId, "airPlay:192.168.1.22:7000");

    // A new report under a known id replaces the entry whole.
    report(MdnsDiscoveryUpdate::found(cast("Salon TV", "192.168.1.20")));
    EXPECT_EQ(notifier->state().receivers.back().name, "Salon TV");

    // The manual entry has to be removed explicitly, since losses leave manual receivers alone.
    EXPECT_TRUE(notifier->removeManualReceiver("airPlay:192.168.1.23:7000"));
    report(MdnsDiscoveryUpdate::lost("Atelier", CastProtocolType::airPlay));
    // The loss must give the name now listed, "Salon TV"; once the last entry goes, the selection
    // is cleared too.
    report(MdnsDiscoveryUpdate::lost("Salon TV", CastProtocolType::googleCast));
    EXPECT_TRUE(notifier->state().receivers.empty());
    EXPECT_FALSE(notifier->state().selectedReceiverId);
}

TEST_F(DiscoveryNotifierTest, ScansMergeIntoTheListAsItIsWhenTheyEnd) {
    auto notifier = started();
    ssdp->answer({dlna("Salon", "192.168.1.31")});
    // Detached because the scan is held until the answer below; waiting for it here would never
    // end.
    notifier->refreshScan().detach();
    EXPECT_TRUE(notifier->state().isScanning);

    // The user acts while the scan runs; the scan's result does not undo it.
    report(MdnsDiscoveryUpdate::found(cast("Alpha", "192.168.1.20")));
    notifier->selectReceiver("googleCast:192.168.1.20:8009");
    TvReceiver renamed = dlna("Salon 4K", "192.168.1.31");
    renamed.renderingControlUrl = "http://192.168.1.31:49152/RenderingControl/control";
    // The renamed renderer has the id of the listed one, so its name and URLs are replaced in
    // place, while Bureau is new. With Alpha, reported during the scan, that makes three entries.
    ssdp->answer({renamed, dlna("Bureau", "192.168.1.32")});
    EXPECT_EQ(names(notifier->state()), (std::vector<std::string>{"Alpha", "Bureau", "Salon 4K"}));
    EXPECT_EQ(notifier->state().receivers.back().renderingControlUrl, renamed.renderingControlUrl);
    EXPECT_EQ(notifier->state().selectedReceiverId, "googleCast:192.168.1.20:8009");
    EXPECT_FALSE(notifier->state().isScanning);

    // A renderer that stopped answering stays; an empty scan changes nothing.
    int changes = 0;
    Subscription watch = notifier->addListener([&](const auto&, const auto&) { ++changes; });
    notifier->refreshScan().detach();
    ssdp->answer({});
    EXPECT_EQ(changes, 2);  // isScanning on, then off
    EXPECT_EQ(notifier->state().receivers.size(), 3u);
    EXPECT_EQ(notifier->state().selectedReceiverId, "googleCast:192.168.1.20:8009");

    // An id that is not in the list is ignored and the previous selection stays.
    notifier->selectReceiver("dlna:10.9.9.9:49152");
    EXPECT_EQ(notifier->state().selectedReceiverId, "googleCast:192.168.1.20:8009");
}

TEST_F(DiscoveryNotifierTest, ManualReceiversAreAddedSelectedReplacedAndRemoved) {
    auto notifier = started();
    ssdp->answer({dlna("TV", "192.168.1.31")});
    report(MdnsDiscoveryUpdate::found(cast("Salon", "192.168.1.20")));

    // Same id as the mDNS entry: the manual one takes its place and is selected.
    prober->reachable = false;
    // The return value is the prober's verdict, not whether the receiver was added: an unreachable
    // one is still listed and selected. The blank name is replaced by one made from the protocol
    // and the trimmed address.
    EXPECT_FALSE(runUntilComplete(
        notifier->addManualReceiver(" 192.168.1.20 ", "", CastProtocolType::googleCast)));
    auto selected = notifier->state().selectedReceiver();
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->id, "googleCast:192.168.1.20:8009");
    EXPECT_TRUE(selected->isManual);
    EXPECT_EQ(selected->name, "Google Cast (192.168.1.20)");
    EXPECT_EQ(notifier->state().receivers.size(), 2u);

    // The next mDNS report puts the discovered entry back under the same id.
    report(MdnsDiscoveryUpdate::found(cast("Salon", "192.168.1.20")));
    EXPECT_FALSE(notifier->state().selectedReceiver()->isManual);
    // The id is listed, but its entry is a discovered one again, and removal by this method
    // applies to manual entries.
    EXPECT_FALSE(notifier->removeManualReceiver("googleCast:192.168.1.20:8009"));

    // A DLNA receiver typed in with the SSDP entry's id is replaced by the next scan.
    prober->reachable = true;
    EXPECT_TRUE(runUntilComplete(
        notifier->addManualReceiver("192.168.1.31", "Mon TV", CastProtocolType::dlna)));
    EXPECT_TRUE(notifier->state().selectedReceiver()->isManual);
    // A typed address gives no control URL. The scan below supplies it, and the selection survives
    // the swap because it is held as an id.
    EXPECT_FALSE(notifier->state().selectedReceiver()->avTransportControlUrl);
    notifier->refreshScan().detach();
    ssdp->answer({dlna("TV", "192.168.1.31")});
    EXPECT_FALSE(notifier->state().selectedReceiver()->isManual);
    EXPECT_TRUE(notifier->state().selectedReceiver()->avTransportControlUrl);

    // Removing the selected manual receiver selects the first one left.
    runUntilComplete(notifier->addManualReceiver("192.168.1.40", "Zed", CastProtocolType::airPlay));
    EXPECT_FALSE(notifier->removeManualReceiver("airPlay:10.0.0.1:7000"));
    // Zed was selected when it was added, so its removal forces a new choice: Salon sorts before
    // TV and becomes the selection.
    EXPECT_TRUE(notifier->removeManualReceiver("airPlay:192.168.1.40:7000"));
    EXPECT_EQ(names(notifier->state()), (std::vector<std::string>{"Salon", "TV"}));
    EXPECT_EQ(notifier->state().selectedReceiverId, "googleCast:192.168.1.20:8009");
    // Removing another one keeps the selection.
    runUntilComplete(notifier->addManualReceiver("192.168.1.41", "", CastProtocolType::airPlay));
    // Adding the AirPlay receiver selected it, so another one must be selected before the removal.
    notifier->selectReceiver("dlna:192.168.1.31:49152");
    EXPECT_TRUE(notifier->removeManualReceiver("airPlay:192.168.1.41:7000"));
    EXPECT_EQ(notifier->state().selectedReceiverId, "dlna:192.168.1.31:49152");
}

TEST_F(DiscoveryNotifierTest, RemovingTheOnlyReceiverClearsTheSelection) {
    auto notifier = started();
    runUntilComplete(notifier->addManualReceiver("tv.local", "", CastProtocolType::dlna));
    // A host name is accepted in place of an address and goes into the id unchanged.
    EXPECT_EQ(notifier->state().selectedReceiverId, "dlna:tv.local:49152");
    EXPECT_TRUE(notifier->removeManualReceiver("dlna:tv.local:49152"));
    EXPECT_TRUE(notifier->state().receivers.empty());
    EXPECT_FALSE(notifier->state().selectedReceiverId);
}

TEST_F(DiscoveryNotifierTest, NothingChangesAfterDisposal) {
    auto notifier = started();
    // The start-up scan is still held, so two scans are in flight at disposal; each gets a late
    // answer below.
    notifier->refreshScan().detach();
    registry.dispose();
    const DiscoveryState before = notifier->state();
    ssdp->answer({dlna("Late", "192.168.1.31")});
    ssdp->answer({dlna("Later", "192.168.1.32")});
    // Disposal must cancel the mDNS subscription as well as ignore the scans still running.
    EXPECT_FALSE(mdns->updates().hasListener());
    mdns->updates().add(MdnsDiscoveryUpdate::found(cast("Late", "192.168.1.20")));
    drainPendingEvents();
    EXPECT_TRUE(notifier->state().receivers.empty());
    // The flag is compared with its value at disposal, because a late scan must not even switch it
    // off.
    EXPECT_EQ(notifier->state().isScanning, before.isScanning);
}

class PeriodicDiscoveryTest : public DiscoveryNotifierTest {
  protected:
    // Ten milliseconds let several background scans start within one test.
    PeriodicDiscoveryTest() : DiscoveryNotifierTest(10ms) {}
};

TEST_F(PeriodicDiscoveryTest, BackgroundScansRunWithoutTheScanningFlag) {
    auto notifier = started();
    // Ends the start-up scan, which does set the flag, so that the listener below sees background
    // scans alone.
    ssdp->answer({});
    ASSERT_FALSE(notifier->state().isScanning);
    int flagChanges = 0;
    Subscription watch =
        notifier->addListener([&](const DiscoveryState& a, const DiscoveryState& b) {
            flagChanges += a.isScanning != b.isScanning;
        });
    // Three scans pending at once show that a periodic scan starts without waiting for the earlier
    // ones to end.
    ASSERT_TRUE(runUntil([&] { return ssdp->pending.size() >= 3; }, 5s));
    ssdp->answer({dlna("TV", "192.168.1.31")});
    EXPECT_EQ(notifier->state().selectedReceiverId, "dlna:192.168.1.31:49152");
    EXPECT_EQ(flagChanges, 0);

    registry.dispose();
    // Empties the queue so that a scan found later must have started after disposal. The condition
    // below is always false, so the loop runs for the full 50 ms, five periods, in which a timer
    // still alive would have fired.
    while (!ssdp->pending.empty()) {
        ssdp->answer({});
    }
    runUntil([] { return false; }, 50ms);
    EXPECT_TRUE(ssdp->pending.empty());
}

}  // namespace
}  // namespace pelora
