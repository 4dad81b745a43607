// The address each receiver is given on a machine with two networks, each test host in
// a network namespace of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "core/async/main_loop.h"
#include "core/network/local_http_server.h"
#include "core/network/local_ip_resolver.h"
#include "features/discovery/network_namespace.h"

namespace pelora {
namespace {

// Links one machine to two receivers on separate /24 networks, and checks that a media URL carries
// the local address facing its receiver. The resolver is asked directly first, then the server
// built on it.
TEST(ReceiverAddressTest, EachReceiverIsGivenAUrlOnItsOwnNetwork) {
    testing::NetworkNamespace pc("pc");
    testing::NetworkNamespace living("la");
    testing::NetworkNamespace office("lb");
    ASSERT_TRUE(pc.created() && living.created() && office.created());
    // The process id keeps interface names of concurrent runs apart. They must stay within Linux's
    // 15 characters: "ra", up to seven digits and one letter make ten.
    const std::string id = std::to_string(getpid());
    ASSERT_TRUE(testing::linkNamespaces(pc, "ra" + id + "p", "10.61.0.1/24", living,
                                        "ra" + id + "t", "10.61.0.2/24"));
    ASSERT_TRUE(testing::linkNamespaces(pc, "rb" + id + "p", "10.62.0.1/24", office,
                                        "rb" + id + "t", "10.62.0.2/24"));
    // From here on, lookups and sockets use pc's network. Declared after the namespaces, this
    // guard is destroyed before them.
    testing::EnterNamespace inPc(pc);

    const auto resolver = std::make_shared<LocalIpResolver>();
    struct Case {
        const char* receiver;
        std::optional<std::string> local;
    };
    for (const auto& c : {Case{"10.61.0.2", "10.61.0.1"}, Case{"10.62.0.2", "10.62.0.1"},
                          // No route, a name, loopback (no listed interface): nothing.
                          Case{"10.63.0.9", std::nullopt}, Case{"tv.local", std::nullopt},
                          Case{"127.0.0.1", std::nullopt}}) {
        EXPECT_EQ(resolver->localAddressToward(c.receiver), c.local) << c.receiver;
    }

    auto server =
        std::make_shared<LocalHttpServer>(resolver, LocalHttpServerOptions{.preferredPort = 0});
    const auto status = runUntilComplete(server->start());
    ASSERT_TRUE(status.isRunning);
    const std::string port = ":" + std::to_string(*status.port);
    // Read back rather than assumed, since both of pc's addresses are private and either could be
    // picked.
    const std::string resolverChoice = *status.host;
    for (const auto& [receiver, host] :
         std::vector<std::pair<std::string, std::string>>{{"10.61.0.2", "10.61.0.1"},
                                                          {"10.62.0.2", "10.62.0.1"},
                                                          {"10.63.0.9", resolverChoice}}) {
        server->setReceiverHost(receiver);
        // The file need not exist to get a URL, and its own name is not used: a.mp4 is served as
        // video.mp4 under the id.
        EXPECT_EQ(server->registerMediaFile("m", "/nonexistent/a.mp4"),
                  "http://" + host + port + "/media/m/video.mp4")
            << receiver;
        EXPECT_EQ(server->registerWebVttSubtitle("s", "WEBVTT\n"),
                  "http://" + host + port + "/subtitles/s.vtt")
            << receiver;
    }
    // What the status shows stays the resolver's choice.
    EXPECT_EQ(server->baseUrl(), "http://" + resolverChoice + port);
    runUntilComplete(server->stop());
}

}  // namespace
}  // namespace pelora
