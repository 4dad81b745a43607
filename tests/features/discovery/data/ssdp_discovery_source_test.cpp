/*
 * Checks UPnP renderer discovery at two levels. The static parsers are fed tables of text: SSDP
 * answers, device descriptions and the search datagram. Whole scans then run against a fake
 * renderer: the source sends two searches, gathers LOCATIONs during a listening window, fetches
 * the descriptions over HTTP and returns receivers. Each scan test sets the renderer's pages and
 * answers before starting the scan, lets the main loop run until the task ends, then reads the
 * renderer's request counters and the captured log.
 */
#include "features/discovery/data/ssdp_discovery_source.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/async/main_loop.h"
#include "core/utils/glib_string.h"
#include "features/discovery/fake_renderer.h"
#include "support/log_capture.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;

// The URL a description is taken to come from. The receiver's id, host and port are expected from
// it, and relative control URLs are resolved against it.
constexpr const char* kBase = "http://192.168.1.31:49152/dd.xml";

// Each answer goes through two readers that must agree: the full header map, built from repaired
// text, and locationOf, which gets the raw bytes.
TEST(SsdpResponseHeadersTest, ReadsHeadersAsTheAnswerWritesThem) {
    struct Case {
        const char* label;
        std::string answer;
        std::map<std::string, std::string> expected;
    };
    const std::vector<Case> cases = {
        {"name in another case, no space, colons in the value",
         "HTTP/1.1 200 OK\r\nLocation:http://192.168.1.31:49152/dd.xml\r\nST: x\r\n\r\n",
         {{"location", "http://192.168.1.31:49152/dd.xml"}, {"st", "x"}}},
        {"the last of two LOCATION lines wins",
         "HTTP/1.1 200 OK\r\nLOCATION: http://a/1\r\nLOCATION: http://a/2\r\n",
         {{"location", "http://a/2"}}},
        {"any first line, never examined, bare line feeds",
         "LOCATION: http://ignored/\nLOCATION:   http://kept/  \n",
         {{"location", "http://kept/"}}},
        {"lines without a name or without a colon are skipped, names trimmed",
         "NOTIFY * HTTP/1.1\r\n: orphan\r\nno colon here\r\n  Cache-Control : max-age=1800 \r\n",
         {{"cache-control", "max-age=1800"}}},
        {"empty text", "", {}},
        {"malformed bytes in the value and in another line",
         "HTTP/1.1 200 OK\r\nX-\xFF: \xC3\r\nLOCATION: http://a/\xFF\xC3(\r\n",
         {{"x-\uFFFD", "\uFFFD"}, {"location", "http://a/\uFFFD\uFFFD("}}},
    };
    for (const auto& c : cases) {
        // The header parser expects valid UTF-8, so the decoding is done here first. The length is
        // passed explicitly, as the answer is treated as a block of bytes.
        const std::string valid = takeGlibString(
            g_utf8_make_valid(c.answer.data(), static_cast<gssize>(c.answer.size())));
        EXPECT_EQ(SsdpDiscoverySource::parseSsdpResponseHeaders(valid), c.expected) << c.label;
        // The quick reading of a LOCATION agrees with the map of the decoded answer.
        const auto location = c.expected.find("location");
        // A map without a "location" key must correspond to nullopt, not to an empty string; the
        // rows with skipped lines and with empty text take this branch.
        EXPECT_EQ(SsdpDiscoverySource::locationOf(c.answer),
                  location == c.expected.end() ? std::nullopt
                                               : std::optional<std::string>(location->second))
            << c.label;
    }
}

// Wraps markup in a root element with the UPnP device namespace as default. The content is
// inserted unescaped, so callers can pass CDATA, broken bytes or no device at all.
std::string description(const std::string& devices, const std::string& root = "root") {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><" + root +
           " xmlns=\"urn:schemas-upnp-org:device-1-0\">" + devices + "</" + root + ">";
}

// The type carries its version, as in "AVTransport:1". An empty control argument yields an empty
// controlURL element, which the parser must treat as unusable.
std::string service(const std::string& type, const std::string& control) {
    return "<service><serviceType>urn:schemas-upnp-org:service:" + type +
           "</serviceType><controlURL>" + control + "</controlURL></service>";
}

// Runs one description and its URL per row through the parser and compares the receiver field by
// field. A row expecting nullopt states that the description yields no renderer.
TEST(UpnpDeviceDescriptionTest, BuildsTheRendererFromTheDescription) {
    struct Expected {
        std::string id;
        std::string name;
        std::string host;
        int port;
        std::string avTransport;
        std::optional<std::string> renderingControl;
        // From here on the members have defaults, so a row that stops after renderingControl
        // expects no ConnectionManager URL and an empty manufacturer and model.
        std::optional<std::string> connectionManager = std::nullopt;
        std::string manufacturer = "";
        std::string model = "";
    };
    struct Case {
        const char* label;
        std::string xml;
        // Where the description was fetched from; an unusable value here prevents a receiver even
        // if the XML is good.
        std::string url;
        std::optional<Expected> expected;
    };
    const std::vector<Case> cases = {
        {"path-absolute and relative control URLs",
         description("<URLBase>http://10.0.0.9:1/</URLBase><device><friendlyName> Salon TV "
                     "</friendlyName><serviceList>" +
                     service("AVTransport:1", "/upnp/control/AVTransport1") +
                     service("RenderingControl:1", "RenderingControl/ctrl") +
                     service("ConnectionManager:2", "/cm") + "</serviceList></device>"),
         kBase,
         Expected{"dlna:192.168.1.31:49152", "Salon TV", "192.168.1.31", 49152,
                  "http://192.168.1.31:49152/upnp/control/AVTransport1",
                  "http://192.168.1.31:49152/RenderingControl/ctrl",
                  "http://192.168.1.31:49152/cm"}},
        {"relative reference replaces the last path segment; absolute URL unchanged",
         description("<device><friendlyName>TV</friendlyName>" +
                     service("AVTransport:1", "AVTransport/ctrl") +
                     service("RenderingControl:1", "http://192.168.1.31:8080/rc") + "</device>"),
         "http://192.168.1.31:49152/desc/dd.xml",
         Expected{"dlna:192.168.1.31:49152", "TV", "192.168.1.31", 49152,
                  "http://192.168.1.31:49152/desc/AVTransport/ctrl",
                  "http://192.168.1.31:8080/rc"}},
        {"URL without a port gives port 80",
         description("<device><friendlyName>Old</friendlyName>" + service("AVTransport:1", "/ctl") +
                     "</device>"),
         "http://192.168.1.50/description.xml",
         Expected{"dlna:192.168.1.50:80", "Old", "192.168.1.50", 80, "http://192.168.1.50/ctl",
                  std::nullopt}},
        {"AVTransport in an embedded device; the root device's name",
         description("<device><friendlyName>Root</friendlyName><deviceList><device>"
                     "<friendlyName>Embedded</friendlyName><serviceList>" +
                     service("AVTransport:1", "/avt") + "</serviceList></device></deviceList>" +
                     "</device>"),
         kBase,
         Expected{"dlna:192.168.1.31:49152", "Root", "192.168.1.31", 49152,
                  "http://192.168.1.31:49152/avt", std::nullopt}},
        {"blank friendlyName gives an empty name",
         description("<device><friendlyName>  </friendlyName>" + service("AVTransport:1", "/a") +
                     "</device>"),
         kBase,
         Expected{"dlna:192.168.1.31:49152", "", "192.168.1.31", 49152,
                  "http://192.168.1.31:49152/a", std::nullopt}},
        {"missing friendlyName gives the URL's host",
         description("<device>" + service("AVTransport:1", "/a") + "</device>"), kBase,
         Expected{"dlna:192.168.1.31:49152", "192.168.1.31", "192.168.1.31", 49152,
                  "http://192.168.1.31:49152/a", std::nullopt}},
        {"text of nested elements and character data, later services win, unusable skipped",
         description("<device><friendlyName> Salon <b>TV</b><![CDATA[ 4K]]> </friendlyName>" +
                     service("AVTransport:1", "/first") + service("AVTransport:2", "/second") +
                     service("AVTransport:3", "") +
                     "<service><serviceType>AVTransport</serviceType></service>"
                     "<service><controlURL>/no-type</controlURL></service></device>"),
         kBase,
         Expected{"dlna:192.168.1.31:49152", "Salon TV 4K", "192.168.1.31", 49152,
                  "http://192.168.1.31:49152/second", std::nullopt}},
        {"control URLs on another host than the description's are dropped; maker and model",
         description("<device><friendlyName>TV</friendlyName><manufacturer> Samsung "
                     "Electronics </manufacturer><modelName>UE55</modelName>" +
                     service("AVTransport:1", "/avt") +
                     service("RenderingControl:1", "http://127.0.0.1:49152/rc") +
                     service("ConnectionManager:1", "http://192.168.1.32:49152/cm") + "</device>"),
         kBase,
         Expected{"dlna:192.168.1.31:49152", "TV", "192.168.1.31", 49152,
                  "http://192.168.1.31:49152/avt", std::nullopt, std::nullopt,
                  "Samsung Electronics", "UE55"}},
        {"an AVTransport on another host makes no renderer",
         description("<device><friendlyName>TV</friendlyName>" +
                     service("AVTransport:1", "http://localhost:49152/avt") + "</device>"),
         kBase, std::nullopt},
        {"RenderingControl without AVTransport is no renderer",
         description("<device><friendlyName>Speaker</friendlyName>" +
                     service("RenderingControl:1", "/rc") + "</device>"),
         kBase, std::nullopt},
        {"service types are compared with their case",
         description("<device><friendlyName>X</friendlyName><service><serviceType>avtransport"
                     "</serviceType><controlURL>/a</controlURL></service></device>"),
         kBase, std::nullopt},
        {"a prefixed device element is not recognised",
         "<u:root xmlns:u=\"urn:schemas-upnp-org:device-1-0\"><u:device><u:friendlyName>P"
         "</u:friendlyName>" +
             service("AVTransport:1", "/a") + "</u:device></u:root>",
         kBase, std::nullopt},
        {"no device element", description(service("AVTransport:1", "/a")), kBase, std::nullopt},
        {"not well-formed", "<root><device><friendlyName>x</device>", kBase, std::nullopt},
        {"empty text", "", kBase, std::nullopt},
        {"description URL that cannot be parsed",
         description("<device>" + service("AVTransport:1", "/a") + "</device>"), "not a url",
         std::nullopt},
    };
    for (const auto& c : cases) {
        const auto receiver = SsdpDiscoverySource::parseUpnpDeviceDescription(c.xml, c.url);
        // Must be an assertion that stops the test: the checks below dereference both optionals,
        // which is undefined if only one of them holds a value.
        ASSERT_EQ(receiver.has_value(), c.expected.has_value()) << c.label;
        if (!receiver) {
            continue;
        }
        EXPECT_EQ(receiver->id, c.expected->id) << c.label;
        EXPECT_EQ(receiver->name, c.expected->name) << c.label;
        EXPECT_EQ(receiver->host, c.expected->host) << c.label;
        EXPECT_EQ(receiver->port, c.expected->port) << c.label;
        EXPECT_EQ(receiver->protocol, CastProtocolType::dlna) << c.label;
        EXPECT_EQ(receiver->avTransportControlUrl, c.expected->avTransport) << c.label;
        // Compares optionals, so a dropped URL must be nullopt; an empty string would fail.
        EXPECT_EQ(receiver->renderingControlUrl, c.expected->renderingControl) << c.label;
        EXPECT_EQ(receiver->connectionManagerControlUrl, c.expected->connectionManager) << c.label;
        EXPECT_EQ(receiver->manufacturer, c.expected->manufacturer) << c.label;
        EXPECT_EQ(receiver->modelName, c.expected->model) << c.label;
        EXPECT_FALSE(receiver->isManual) << c.label;
    }
}

// Feeds the parser input that is costly or malformed, and expects a usable receiver each time
// rather than a refusal. The same AVTransport service is present throughout, so only the part
// under test can make the result differ.
TEST(UpnpDeviceDescriptionTest, HostileDescriptionsAreContained) {
    const std::string avt = service("AVTransport:1", "/a");

    // Entities declared in a document type are never expanded.
    const std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE root [<!ENTITY a \"aaaaaaaaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
        "<root><device><friendlyName>&c;</friendlyName>" +
        avt + "</device></root>";
    // Each entity repeats the one before it many times, so expansion would multiply the text at
    // every level.
    const auto expanded = SsdpDiscoverySource::parseUpnpDeviceDescription(laughs, kBase);
    ASSERT_TRUE(expanded.has_value());
    // The reference survives as its own three characters; the name is neither expanded nor
    // emptied.
    EXPECT_EQ(expanded->name, "&c;");

    // Deep nesting neither overflows the stack nor hides the device.
    constexpr int kDepth = 200000;
    // A parser, search or cleanup that recursed once per element would need 200000 nested calls
    // here. The device sits at the innermost level, so the search for it has to go all the way
    // down.
    std::string deep;
    for (int i = 0; i < kDepth; ++i) {
        deep += "<n>";
    }
    deep += "<device><friendlyName>Deep</friendlyName>" + avt + "</device>";
    for (int i = 0; i < kDepth; ++i) {
        deep += "</n>";
    }
    // The opening and closing tags balance, which matters because text that is not well-formed
    // yields no receiver.
    const auto nested = SsdpDiscoverySource::parseUpnpDeviceDescription(description(deep), kBase);
    ASSERT_TRUE(nested.has_value());
    EXPECT_EQ(nested->name, "Deep");

    // An enormous name is read whole, without trouble.
    const std::string huge(8 * 1024 * 1024, 'x');
    // The name is 8 × 1024 × 1024 = 8388608 bytes long, all in a single text node.
    const auto big = SsdpDiscoverySource::parseUpnpDeviceDescription(
        description("<device><friendlyName>" + huge + "</friendlyName>" + avt + "</device>"),
        kBase);
    ASSERT_TRUE(big.has_value());
    // Only the sizes are compared, which keeps a failure message from printing megabytes of text.
    EXPECT_EQ(big->name.size(), huge.size());

    // Invalid UTF-8 comes out as valid text.
    const auto broken = SsdpDiscoverySource::parseUpnpDeviceDescription(
        description("<device><friendlyName>T\xC3\x28V\xFF</friendlyName>" + avt + "</device>"),
        kBase);
    ASSERT_TRUE(broken.has_value());
    // \xC3 opens a two-byte sequence that \x28 cannot complete, and \xFF is not valid anywhere in
    // UTF-8. What replaces them is left open; the result just has to validate.
    EXPECT_TRUE(
        g_utf8_validate(broken->name.data(), static_cast<gssize>(broken->name.size()), nullptr));
    // Guards against passing with an empty name, which would also be valid UTF-8.
    EXPECT_NE(broken->name.find('T'), std::string::npos);
}

// Compared byte for byte, so header order, the quotes around ssdp:discover, the CRLF line ends and
// the closing blank line all count. The argument ends up in the ST header.
TEST(SsdpSearchRequestTest, IsTheDatagramAsWritten) {
    EXPECT_EQ(
        SsdpDiscoverySource::buildSearchRequest("urn:schemas-upnp-org:device:MediaRenderer:1"),
        "M-SEARCH * HTTP/1.1\r\n"
        "HOST: 239.255.255.250:1900\r\n"
        "MAN: \"ssdp:discover\"\r\n"
        "MX: 3\r\n"
        "ST: urn:schemas-upnp-org:device:MediaRenderer:1\r\n"
        "USER-AGENT: Pelora/1.0 UPnP/1.1\r\n"
        "\r\n");
}

// A scan against a stand-in renderer on loopback; no datagram leaves the machine.
class SsdpScanTest : public ::testing::Test {
  protected:
    // Points the source at the fixture's renderer. Tests that pass a 60 s window do so to prove
    // that something other than the window ended the scan.
    SsdpDiscoverySource::Options optionsForRenderer(std::chrono::milliseconds window = 300ms) {
        SsdpDiscoverySource::Options options;
        options.timings.listenWindow = window;
        // Bounds the wait for pages that never arrive, so a scan with such pages still ends soon
        // after its window.
        options.timings.descriptionTimeout = 300ms;
        options.searchAddress = "127.0.0.1";
        options.searchPort = renderer.searchPort();
        // Reports no network interfaces, so the scan does not depend on those of the machine
        // running the test; the searches still reach the loopback address.
        options.interfaceLister = [] { return std::vector<NetworkInterface>{}; };
        return options;
    }
    std::shared_ptr<SsdpDiscoverySource> source(std::chrono::milliseconds window = 300ms) {
        return std::make_shared<SsdpDiscoverySource>(std::make_shared<HttpClient>(),
                                                     optionsForRenderer(window));
    }
    // Runs while the renderer still exists, as the fixture's members are destroyed only after
    // TearDown.
    void TearDown() override { drainPendingEvents(); }

    // GoogleTest builds a new fixture for each test, so pages, answers and request counters are
    // not carried from one test to the next.
    testing::FakeRenderer renderer;
};

// Mixes good, repeated, failing and refused LOCATIONs in one scan. Of seven distinct ones that are
// fetched, only /iso.xml and /utf8.xml become receivers.
TEST_F(SsdpScanTest, SendsBothSearchesAndDescribesEveryDistinctLocation) {
    // \xE9 is "é" in ISO-8859-1 but invalid on its own in UTF-8, so the expected name "Télé"
    // appears only if the charset of the Content-Type is applied.
    testing::FakeRenderer::Page iso;
    iso.contentType = "text/xml; charset=ISO-8859-1";
    iso.body = testing::rendererDescription("T\xE9l\xE9");
    renderer.setPage("/iso.xml", iso);
    renderer.setPage("/utf8.xml", {200, "text/xml", testing::rendererDescription("Télé 2"), false});
    // Readable but without AVTransport: it gives no receiver, and must not be logged as a reading
    // failure either.
    renderer.setPage("/speaker.xml",
                     {200, "text/xml",
                      description("<device><friendlyName>S</friendlyName>" +
                                  service("RenderingControl:1", "/rc") + "</device>"),
                      false});
    // The last field makes the page hang, so this fetch ends through descriptionTimeout.
    renderer.setPage("/slow.xml", {200, "text/xml", "", true});
    // The body breaks its declared charset. Over HTTP this counts as an unreadable description,
    // unlike invalid bytes handed straight to parseUpnpDeviceDescription, which are repaired.
    renderer.setPage("/invalid.xml",
                     {200, "text/xml; charset=utf-8", testing::rendererDescription("\xFF"), false});
    // A second renderer on another loopback address, whose request counter reveals any fetch that
    // leaves the sender's host.
    testing::FakeRenderer elsewhere("127.0.0.2", "127.0.0.2");
    elsewhere.setPage("/dd.xml", {200, "text/xml", testing::rendererDescription("Other"), false});
    // The redirect leads to that other host. The request for /moved.xml itself is made and
    // counted, but the target must not be contacted.
    renderer.setPage("/moved.xml", {302, "text/plain", "", false,
                                    "Location: " + elsewhere.url("/dd.xml") + "\r\n"});
    // The same list answers both searches, so even a LOCATION written once here arrives twice. The
    // last entry has an undecodable first line, yet its LOCATION is readable and repeats
    // /utf8.xml.
    renderer.setAnswers({
        renderer.answerWithLocation(renderer.url("/moved.xml")),
        renderer.answerWithLocation(renderer.url("/iso.xml")),
        renderer.answerWithLocation(renderer.url("/iso.xml")),
        renderer.answerWithLocation(renderer.url("/utf8.xml")),
        renderer.answerWithLocation(renderer.url("/speaker.xml")),
        renderer.answerWithLocation(renderer.url("/gone.xml")),
        renderer.answerWithLocation(renderer.url("/slow.xml")),
        renderer.answerWithLocation(renderer.url("/invalid.xml")),
        renderer.answerWithLocation("::not a url::"),
        // Nothing is fetched from a host other than the one that answered.
        renderer.answerWithLocation(elsewhere.url("/dd.xml")),
        renderer.answerWithLocation("http:///dd.xml"),
        renderer.answerWithLocation("file:///etc/passwd"),
        "HTTP/1.1 200 OK\r\nLOCATION:\r\n\r\n",
        "HTTP/1.1 200 OK\r\nST: no location\r\n\r\n",
        "\xFF\xFE\r\nLOCATION: " + renderer.url("/utf8.xml") + "\r\n",
    });
    // Must exist before the scan starts so that it captures the messages checked below.
    testing::LogCapture logs;

    // The temporary source lives until the end of this full expression, thus for the whole run of
    // the scan.
    std::vector<TvReceiver> found = runUntilComplete(source()->scan());

    // Stops the test on a wrong count, since the next lines index both entries.
    ASSERT_EQ(renderer.searches().size(), 2u);
    // The datagram keeps the multicast address in its HOST header although the options send it to
    // 127.0.0.1.
    EXPECT_EQ(renderer.searches()[0], SsdpDiscoverySource::buildSearchRequest(
                                          "urn:schemas-upnp-org:device:MediaRenderer:1"));
    EXPECT_EQ(renderer.searches()[1], SsdpDiscoverySource::buildSearchRequest(
                                          "urn:schemas-upnp-org:service:AVTransport:1"));

    std::vector<std::string> names;
    // Both receivers have the same id, because it is made from the host and port of the
    // description's URL and both pages are on one server. The scan does not merge them.
    for (const auto& receiver : found) {
        EXPECT_EQ(receiver.id, "dlna:127.0.0.1:" + std::to_string(renderer.httpPort()));
        EXPECT_EQ(receiver.avTransportControlUrl, renderer.url("/upnp/control/AVT"));
        names.push_back(receiver.name);
    }
    // Sorted so that the check does not depend on the order in which the scan lists its receivers.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Télé", "Télé 2"}));
    // moved, iso, utf8, speaker, gone, slow, invalid: each distinct location fetched once.
    EXPECT_EQ(renderer.descriptionRequests(), 7);

    // Start of the message logged when a description could not be read; the URL follows it.
    const std::string prefix = "SsdpDiscoverySource: Impossible de lire la description UPnP ";
    for (const auto& path : {"/slow.xml", "/invalid.xml"}) {
        EXPECT_TRUE(logs.contains(prefix + renderer.url(path))) << path;
    }
    // Covers two routes to the other host: its own LOCATION in an answer, and the redirect from
    // /moved.xml.
    EXPECT_EQ(elsewhere.descriptionRequests(), 0);
    const std::string ignored =
        "SsdpDiscoverySource: LOCATION SSDP ignorée, elle ne désigne pas l'expéditeur 127.0.0.1 "
        "en http : ";
    // A refused LOCATION is reported as ignored and never as a reading failure, which shows that
    // it was turned away before any fetch.
    for (const std::string& location :
         {std::string("::not a url::"), elsewhere.url("/dd.xml"), std::string("http:///dd.xml"),
          std::string("file:///etc/passwd")}) {
        EXPECT_TRUE(logs.contains(ignored + location)) << location;
        EXPECT_FALSE(logs.contains(prefix + location)) << location;
    }
    // /iso.xml is read, /speaker.xml is no renderer and /gone.xml was never given a page; none of
    // these counts as an unreadable description.
    for (const auto& path : {"/iso.xml", "/gone.xml", "/speaker.xml"}) {
        EXPECT_FALSE(logs.contains(prefix + renderer.url(path))) << path;
    }
}

// Twenty distinct LOCATIONs whose descriptions never come, from one sender allowed five,
// fetched two at a time: the two first fetches take the whole time limit, the rest of
// the sender's share is left unread, and the scan still ends on time.
TEST_F(SsdpScanTest, DescriptionsAreFetchedAFewAtATimeUntilTheTimeLimit) {
    // The paths differ, so the per-sender bound does the limiting here, not the removal of
    // duplicates.
    std::vector<std::string> answers;
    for (int n = 0; n < 20; ++n) {
        const std::string path = "/slow" + std::to_string(n) + ".xml";
        renderer.setPage(path, {200, "text/xml", "", true});
        answers.push_back(renderer.answerWithLocation(renderer.url(path)));
    }
    renderer.setAnswers(answers);
    SsdpDiscoverySource::Options options = optionsForRenderer();
    options.limits.maxLocationsPerSender = 5;
    options.limits.maxConcurrentFetches = 2;
    testing::LogCapture logs;

    EXPECT_TRUE(
        runUntilComplete(
            std::make_shared<SsdpDiscoverySource>(std::make_shared<HttpClient>(), options)->scan())
            .empty());
    // Both fetch slots stay occupied by hanging pages until time runs out, so a third request
    // would mean the concurrency limit was not kept.
    EXPECT_EQ(renderer.descriptionRequests(), 2);
    // 5 kept minus 2 started leaves 3. The time limit covers the fetching as a whole; otherwise
    // these three would get their turn after the first two.
    EXPECT_TRUE(
        logs.contains("SsdpDiscoverySource: Scan SSDP : 3 descriptions non lues, délai "
                      "écoulé"));
    // Both searches are answered with the same 20: 5 kept, then repeated, 30 over the
    // sender's bound.
    EXPECT_TRUE(
        logs.contains("SsdpDiscoverySource: Scan SSDP : 40 réponses, 0 LOCATION ne "
                      "désignant pas l'expéditeur, 30 au-delà des limites, ignorées"));
}

TEST_F(SsdpScanTest, DisposingEndsAScanAtOnceAndEveryLaterOne) {
    renderer.setPage("/dd.xml", {200, "text/xml", testing::rendererDescription("TV"), false});
    renderer.setAnswers({renderer.answerWithLocation(renderer.url("/dd.xml"))});
    // With a 60 s window, a scan that finishes within the 2 s allowed below can only have been
    // ended by dispose.
    auto disposed = source(60s);
    Task<std::vector<TvReceiver>> scan = disposed->scan();
    // Waits until both searches have arrived, so that dispose strikes a scan already under way.
    ASSERT_TRUE(runUntil([&] { return renderer.searches().size() == 2; }, 5s));
    disposed->dispose();
    ASSERT_TRUE(runUntil([&] { return scan.isReady(); }, 2s));
    // The result may be taken only once the task is ready, which the assertion above ensures.
    // Disposal gives an empty list, not an error.
    EXPECT_TRUE(scan.takeResult().empty());
    // The page was ready and its LOCATION was among the answers, yet nothing is fetched after
    // disposal.
    EXPECT_EQ(renderer.descriptionRequests(), 0);
    EXPECT_TRUE(runUntilComplete(disposed->scan()).empty());
    // Still two: the scan started after disposal returned without sending a search.
    EXPECT_EQ(renderer.searches().size(), 2u);
}

// The renderer is given no answers, so the scan lasts until its window closes and then has nothing
// to fetch.
TEST_F(SsdpScanTest, NoAnswerGivesAnEmptyList) {
    EXPECT_TRUE(runUntilComplete(source()->scan()).empty());
    EXPECT_EQ(renderer.searches().size(), 2u);
    EXPECT_EQ(renderer.descriptionRequests(), 0);
}

// Nothing can answer a search that was never sent, so the scan does not sit out the window. The
// failure shows up as an empty list.
TEST_F(SsdpScanTest, ASendFailureEndsTheWindowAtOnce) {
    SsdpDiscoverySource::Options options;
    options.timings.listenWindow = 60s;
    // Not a numeric address, which makes the sending fail. The 60 s window against a 5 s wait
    // tells an early end from a normal one.
    options.searchAddress = "not an address";
    options.interfaceLister = [] { return std::vector<NetworkInterface>{}; };
    auto failing = std::make_shared<SsdpDiscoverySource>(std::make_shared<HttpClient>(), options);
    Task<std::vector<TvReceiver>> scan = failing->scan();
    ASSERT_TRUE(runUntil([&] { return scan.isReady(); }, 5s));
    EXPECT_TRUE(scan.takeResult().empty());
}

// Two scans of one source share the renderer, and both must see the same LOCATION: duplicates are
// dropped within a scan, not across scans.
TEST_F(SsdpScanTest, OverlappingScansDoNotDisturbEachOther) {
    renderer.setPage("/dd.xml", {200, "text/xml", testing::rendererDescription("TV"), false});
    renderer.setAnswers({renderer.answerWithLocation(renderer.url("/dd.xml"))});
    auto shared = source();
    // Both tasks are started before either is awaited, so their listening windows overlap.
    Task<std::vector<TvReceiver>> first = shared->scan();
    Task<std::vector<TvReceiver>> second = shared->scan();
    EXPECT_EQ(runUntilComplete(std::move(first)).size(), 1u);
    EXPECT_EQ(runUntilComplete(std::move(second)).size(), 1u);
}

}  // namespace
}  // namespace pelora
