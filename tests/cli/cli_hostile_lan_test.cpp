#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/cli_test_fixture.h"
#include "cli/discover_run.h"
#include "cli/hostile_lan.h"
#include "features/discovery/fake_renderer.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;
using testing::CliProcess;
using testing::CliTest;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

bool lists(const std::string& out, const std::string& name) {
    const Json list = Json::parse(out, nullptr, false);
    return list.is_array() && std::any_of(list.begin(), list.end(), [&](const Json& receiver) {
               return receiver.value("name", "") == name;
           });
}

// The front-end runs in the test's namespace, beside a hostile host and a real renderer.
class CliHostileLanTest : public CliTest {
  protected:
    void SetUp() override { ASSERT_TRUE(lan.ready()); }

    testing::HostileLan lan{ns_};
};

// A host that answers every search with a flood of distinct LOCATIONs (150,000 in all
// for the two searches it hears), or more modestly with 2,500 per search, half of them on
// a port of its own that never answers, half on this machine's loopback: the command
// still ends on time, its memory stays near that of a quiet network, and the renderer
// beside the flooder is listed.
TEST_F(CliHostileLanTest, AFloodOfAnswersNeitherDelaysTheCommandNorHidesTheRenderer) {
    ASSERT_TRUE(lan.startRealRenderer());
    long quietPeakKib = 0;
    for (const long perSearch : {0L, 75000L, 2500L}) {
        auto flooder = perSearch > 0 ? lan.flooder(perSearch) : nullptr;
        // The sanitizer build keeps freed memory in quarantine, which would count every
        // answer ever read; without it, resident memory is what the program holds.
        CliProcess cli(dir, {"discover", "--timeout", "6", "--json", "--verbose"},
                       {{"ASAN_OPTIONS", "quarantine_size_mb=0"}});
        const testing::CommandRun run = testing::measureUntilExit(cli);
        const long sent = flooder ? flooder->answersSent() : 0;
        flooder.reset();
        const auto summary = run.err.find("Scan SSDP : ");
        std::printf(
            "[ figures  ] %ld answers per search, %ld sent: ended after %.2f s, peak "
            "resident %ld KiB; %s\n",
            perSearch, sent, run.seconds, run.peakKib,
            summary == std::string::npos
                ? "nothing ignored"
                : run.err.substr(summary, run.err.find('\n', summary) - summary).c_str());
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(lists(run.out, "Real TV")) << perSearch << "\n" << run.out << run.err;
        EXPECT_EQ(Json::parse(run.out, nullptr, false).size(), 1u) << run.out;
        EXPECT_GE(sent, 2 * perSearch);
        EXPECT_TRUE(cliRootIsEmpty());
        if (perSearch == 0) {
            quietPeakKib = run.peakKib;
            continue;
        }
        // The 6 s of the command, with room for the sanitizer build on a busy machine,
        // and the memory of a quiet network with room to spare: far from a scan that
        // keeps every answer. bench/ssdp_flood_compare.sh measures the release build
        // against its targets.
        EXPECT_LT(run.seconds, 8.5) << perSearch;
        EXPECT_LT(run.peakKib - quietPeakKib, 32 * 1024) << perSearch;
    }
}

// Ctrl-C in the middle of a flood that does not stop ends the command at once.
TEST_F(CliHostileLanTest, AnInterruptEndsTheCommandAtOnceDuringAFlood) {
    const auto flooder = lan.flooder(5000, true);
    CliProcess cli(dir, {"discover", "--timeout", "30"});
    ASSERT_TRUE(runUntil([&] { return flooder->answersSent() > 20000; }, 10s));
    const auto interrupted = Clock::now();
    cli.signal(SIGINT);
    const int status = cli.waitForExit(20s);
    const double seconds = std::chrono::duration<double>(Clock::now() - interrupted).count();
    std::printf("[ figures  ] ended %.2f s after the interrupt, %ld answers sent\n", seconds,
                flooder->answersSent());
    EXPECT_EQ(status, 0) << cli.errText();
    EXPECT_LT(seconds, 2.0);
    EXPECT_TRUE(cliRootIsEmpty());
}

// True when the text holds a control character other than tab and line feed.
bool holdsControlCharacters(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\t' && c != '\n') || byte == 0x7F;
    });
}

// A renderer whose name carries terminal escape sequences, and answers whose LOCATION
// names no host, a file, or this machine's own loopback: the name is printed without its
// control characters, nothing is fetched but from the host that answered, and no
// critical warning is raised (they are fatal here).
TEST_F(CliHostileLanTest, NamesReachTheTerminalCleanAndLocationsOnlyLeadToTheirSender) {
    const std::string hostileName = "\x1B]0;pwned\x07Salon\x1B[2J\x1B[H\u009B31m";
    testing::FakeRenderer ownLoopback;
    ownLoopback.setPage("/dd.xml", {200, "text/xml", testing::rendererDescription("Own"), false});
    std::unique_ptr<testing::FakeRenderer> renderer;
    {
        testing::EnterNamespace inHostile(lan.hostile);
        renderer = std::make_unique<testing::FakeRenderer>(testing::HostileLan::kHostileAddress,
                                                           "0.0.0.0", 1900, "239.255.255.250");
    }
    renderer->setPage("/dd.xml", {200, "text/xml; charset=utf-8",
                                  testing::rendererDescription(hostileName), false});
    renderer->setAnswers({
        renderer->answerWithLocation(renderer->url("/dd.xml")),
        renderer->answerWithLocation("http:///dd.xml"),
        renderer->answerWithLocation("file:///etc/passwd"),
        renderer->answerWithLocation(ownLoopback.url("/dd.xml")),
        renderer->answerWithLocation("http://10.232.1.2:1/\x1B[2J"),
    });

    CliProcess cli(dir, {"discover", "--timeout", "2", "--verbose"},
                   {{"G_DEBUG", "fatal-criticals"}});
    ASSERT_EQ(cli.waitForExit(), 0) << cli.errText();
    ASSERT_EQ(cli.out().size(), 1u) << cli.outText() << cli.errText();
    EXPECT_TRUE(
        cli.out()[0].starts_with("dlna:10.232.1.2:" + std::to_string(renderer->httpPort()) +
                                 "\t\uFFFD]0;pwned\uFFFDSalon\uFFFD[2J\uFFFD[H\uFFFD31m\tDLNA\t"))
        << cli.outText();
    EXPECT_FALSE(holdsControlCharacters(cli.outText()));
    EXPECT_FALSE(holdsControlCharacters(cli.errText()));
    EXPECT_EQ(ownLoopback.descriptionRequests(), 0);
    EXPECT_EQ(renderer->descriptionRequests(), 1) << "only its own description was fetched";
    for (const std::string& location :
         {std::string("http:///dd.xml"), std::string("file:///etc/passwd"),
          ownLoopback.url("/dd.xml")}) {
        EXPECT_NE(cli.errText().find("LOCATION SSDP ignorée, elle ne désigne pas l'expéditeur "
                                     "10.232.1.2 en http : " +
                                     location),
                  std::string::npos)
            << location << "\n"
            << cli.errText();
    }
    EXPECT_TRUE(cliRootIsEmpty());
}

}  // namespace
}  // namespace pelora
