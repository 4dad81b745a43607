/*
 * Runs the discover and cast commands against three fake renderers across a link between two
 * network namespaces. SetUp builds the link, then the route, then the renderers, an order the
 * multicast join depends on. The tests build the ids and URLs they expect from the ports read back
 * from the renderers, and count description requests to show which receivers were discovered but
 * otherwise left alone.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/cli_test_fixture.h"
#include "features/discovery/fake_renderer.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;
using testing::CliTest;
using testing::FakeRenderer;
using testing::runCli;
using Json = nlohmann::json;

// The front-end runs in the test's namespace ("host"); three renderers answer SSDP
// searches from a second namespace ("home") joined to it by a veth pair.
class CliDiscoverTest : public CliTest {
  protected:
    // A failed ASSERT here keeps the test body from running, but TearDown still runs, with however
    // many renderers exist by then.
    void SetUp() override {
        ASSERT_TRUE(ns_.created() && home.created());
        // The process number keeps the interface names of parallel runs apart: 4242 gives pc4242h
        // and pc4242r, within Linux's limit of 15 characters.
        const std::string id = std::to_string(getpid());
        ASSERT_TRUE(testing::linkNamespaces(ns_, "pc" + id + "h", "10.232.1.1/24", home,
                                            "pc" + id + "r", "10.232.1.2/24"));
        // The renderers need a route for the multicast group they join.
        ASSERT_TRUE(home.run({"route", "add", "default", "via", "10.232.1.1"}));
        for (const std::string name : {"Salon", "Cuisine", "salon"}) {
            {
                // A socket stays in the namespace where it was created, so this block need only
                // cover the constructor; the renderer goes on answering from home afterwards.
                testing::EnterNamespace inHome(home);
                renderers.push_back(std::make_unique<FakeRenderer>("10.232.1.2", "0.0.0.0", 1900,
                                                                   "239.255.255.250"));
            }
            FakeRenderer& renderer = *renderers.back();
            renderer.setPage("/dd.xml",
                             {200, "text/xml", testing::rendererDescription(name), false});
            renderer.setAnswers({renderer.answerWithLocation(renderer.url("/dd.xml"))});
        }
    }
    void TearDown() override {
        renderers.clear();
        drainPendingEvents();
    }

    std::string idOf(std::size_t index) const {
        return "dlna:10.232.1.2:" + std::to_string(renderers[index]->httpPort());
    }

    // Declared before the renderers, so it is destroyed after them and outlives the sockets opened
    // inside it.
    testing::NetworkNamespace home{"r"};
    std::vector<std::unique_ptr<FakeRenderer>> renderers;
};

TEST_F(CliDiscoverTest, ListsTheRenderersAsJsonAndAsLinesSortedByName) {
    std::string out;
    std::string err;
    ASSERT_EQ(runCli(dir, {"discover", "--timeout", "2", "--json"}, &err, &out), 0) << err;
    const Json list = Json::parse(out);
    ASSERT_EQ(list.size(), 3u) << out;
    EXPECT_EQ(list[0]["name"], "Cuisine");
    // Salon and salon are equal when case is ignored, so either may come second; both have five
    // letters.
    EXPECT_EQ(list[1]["name"].get<std::string>().size(), 5u);
    // Comparing objects covers the full set of keys and values but not their order, which is why
    // the raw text is searched as well.
    const Json expected = {
        {"id", idOf(1)},
        {"name", "Cuisine"},
        {"host", "10.232.1.2"},
        {"port", renderers[1]->httpPort()},
        {"protocol", "dlna"},
        {"avTransportControlUrl", renderers[1]->url("/upnp/control/AVT")},
        {"renderingControlUrl", nullptr},
        {"isManual", false},
    };
    EXPECT_EQ(list[0], expected);
    // Every key in its place, in order.
    EXPECT_NE(out.find("\"id\": \"" + idOf(1) + "\",\n    \"name\": \"Cuisine\",\n    \"host\""),
              std::string::npos)
        << out;

    ASSERT_EQ(runCli(dir, {"discover", "--timeout", "2"}, &err, &out), 0) << err;
    EXPECT_TRUE(out.starts_with(
        idOf(1) + "\tCuisine\tDLNA\t10.232.1.2:" + std::to_string(renderers[1]->httpPort()) + "\n"))
        << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
    EXPECT_TRUE(cliRootIsEmpty());
}

TEST_F(CliDiscoverTest, ANameTwoReceiversShareListsTheCandidatesAndStartsNothing) {
    std::string err;
    // SALON matches both Salon and salon once case is ignored, and neither spelling is preferred,
    // hence 22.
    EXPECT_EQ(
        runCli(dir, {"cast", media("clip.mp4"), "--to", "SALON", "--discover-timeout", "2"}, &err),
        22);
    EXPECT_TRUE(
        err.starts_with("pelora-cli: 2 receivers are named \"SALON\"; give one of their "
                        "ids:\n"))
        << err;
    EXPECT_NE(err.find("  " + idOf(0) + "\tSalon\tDLNA\t"), std::string::npos) << err;
    EXPECT_NE(err.find("  " + idOf(2) + "\tsalon\tDLNA\t"), std::string::npos) << err;
    for (const auto& renderer : renderers) {
        EXPECT_EQ(renderer->descriptionRequests(), 1) << "only the description was fetched";
    }
}

// A receiver found by its name, in another letter case, is cast to through the control
// URL its description gave.
TEST_F(CliDiscoverTest, CastsToAReceiverFoundByName) {
    // One answer for every action: the polls find the renderer playing.
    renderers[1]->setPage(
        "/upnp/control/AVT",
        {200, "text/xml; charset=\"utf-8\"",
         "<?xml version=\"1.0\"?><s:Envelope "
         "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:Response "
         "xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\"><TrackDuration>0:00:03</"
         "TrackDuration><RelTime>0:00:01</RelTime><CurrentTransportState>PLAYING</"
         "CurrentTransportState><CurrentTransportStatus>OK</CurrentTransportStatus></"
         "u:Response></s:Body></s:Envelope>",
         false});
    testing::CliProcess cli(
        dir, {"cast", media("clip.mp4"), "--to", "CUISINE", "--discover-timeout", "2", "--json"});
    const auto playing = cli.waitForLine(
        [](const std::string& line) {
            return line.find("\"status\":\"playing\"") != std::string::npos;
        },
        30s);
    ASSERT_TRUE(playing) << cli.outText() << cli.errText();
    EXPECT_EQ(Json::parse(cli.out()[*playing])["receiver"], "Cuisine");
    // The renderer's TrackDuration of 0:00:03 is reported in milliseconds: 3 * 1000.
    EXPECT_EQ(Json::parse(cli.out()[*playing])["duration"], 3000);
    // The fixed answer says PLAYING at every poll, so the signal is what ends the cast, and that
    // still counts as status 0.
    cli.signal(SIGTERM);
    EXPECT_EQ(cli.waitForExit(), 0) << cli.errText();
    EXPECT_EQ(renderers[0]->descriptionRequests(), 1) << "the other receivers were left alone";
    EXPECT_EQ(renderers[2]->descriptionRequests(), 1);
    EXPECT_TRUE(cliRootIsEmpty());
}

}  // namespace
}  // namespace pelora
