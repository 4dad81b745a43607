#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/async/main_loop.h"
#include "features/discovery/data/ssdp_discovery_source.h"
#include "features/discovery/fake_renderer.h"
#include "features/discovery/network_namespace.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;

// This machine ("host") reaches a VPN gateway through its default route and the home
// network, where the renderer sits, through a second interface. Everything lives in
// namespaces the test creates: multicast never touches a real interface.
class SsdpMultiInterfaceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(host.created() && vpn.created() && home.created());
        const std::string id = std::to_string(getpid());
        ASSERT_TRUE(testing::linkNamespaces(host, "pv" + id + "h", "10.231.1.1/24", vpn,
                                            "pv" + id + "v", "10.231.1.2/24"));
        ASSERT_TRUE(testing::linkNamespaces(host, "pl" + id + "h", "10.231.2.1/24", home,
                                            "pl" + id + "r", "10.231.2.2/24"));
        ASSERT_TRUE(host.run({"route", "add", "default", "via", "10.231.1.2"}));
        // The renderer needs a route for the multicast group it joins.
        ASSERT_TRUE(home.run({"route", "add", "default", "via", "10.231.2.1"}));
        {
            testing::EnterNamespace inHome(home);
            renderer.emplace("10.231.2.2", "0.0.0.0", 1900, "239.255.255.250");
        }
        renderer->setPage("/dd.xml",
                          {200, "text/xml", testing::rendererDescription("Salon"), false});
        renderer->setAnswers({renderer->answerWithLocation(renderer->url("/dd.xml"))});
    }
    void TearDown() override {
        renderer.reset();
        drainPendingEvents();
    }

    std::vector<TvReceiver> scanFromHost(bool throughEachInterface) {
        testing::EnterNamespace inHost(host);
        SsdpDiscoverySource::Options options;
        options.timings.listenWindow = 500ms;
        if (!throughEachInterface) {
            options.interfaceLister = [] { return std::vector<NetworkInterface>{}; };
        }
        auto source =
            std::make_shared<SsdpDiscoverySource>(std::make_shared<HttpClient>(), options);
        return runUntilComplete(source->scan());
    }

    testing::NetworkNamespace host{"h"};
    testing::NetworkNamespace vpn{"v"};
    testing::NetworkNamespace home{"r"};
    std::optional<testing::FakeRenderer> renderer;
};

TEST_F(SsdpMultiInterfaceTest, FindsTheRendererBehindAnInterfaceOtherThanTheDefaultRoute) {
    // By the default route alone the searches go to the VPN side and nothing answers.
    EXPECT_TRUE(scanFromHost(false).empty());
    EXPECT_TRUE(renderer->searches().empty());

    const auto found = scanFromHost(true);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, "dlna:10.231.2.2:" + std::to_string(renderer->httpPort()));
    EXPECT_EQ(found[0].name, "Salon");
    EXPECT_EQ(found[0].avTransportControlUrl, renderer->url("/upnp/control/AVT"));
    // The two searches, sent once through the home interface.
    ASSERT_EQ(renderer->searches().size(), 2u);
    EXPECT_NE(renderer->searches()[0].find("ST: urn:schemas-upnp-org:device:MediaRenderer:1"),
              std::string::npos);

    // Without any default route the home network is still searched.
    ASSERT_TRUE(host.run({"route", "del", "default"}));
    EXPECT_EQ(scanFromHost(true).size(), 1u);
    EXPECT_TRUE(scanFromHost(false).empty());
}

}  // namespace
}  // namespace pelora
