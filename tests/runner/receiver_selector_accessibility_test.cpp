#include <arpa/inet.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "support/ui/atspi_script.h"
#include "support/ui/pelora_program.h"
#include "support/ui/ui_test_environment.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;

// The stand-in TV's address, on a link of the test's own network namespace.
constexpr const char* kStandInAddress = "192.168.1.5";

bool run(std::vector<std::string> command) {
    std::vector<const gchar*> argv;
    for (const auto& arg : command) {
        argv.push_back(arg.c_str());
    }
    argv.push_back(nullptr);
    gint status = 1;
    return g_spawn_sync(nullptr, const_cast<gchar**>(argv.data()), nullptr,
                        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                        nullptr, nullptr, nullptr, nullptr, &status, nullptr) &&
           g_spawn_check_wait_status(status, nullptr);
}

// A TV that only accepts connections on the Google Cast port: what the address probe
// looks for. The kernel completes the handshake; nothing is read or sent.
class StandInTv {
  public:
    StandInTv() {
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(8009);
        inet_pton(AF_INET, kStandInAddress, &address.sin_addr);
        listening_ = socket_ >= 0 &&
                     ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(socket_, 8) == 0;
    }
    ~StandInTv() {
        if (socket_ >= 0) {
            ::close(socket_);
        }
    }
    StandInTv(const StandInTv&) = delete;
    StandInTv& operator=(const StandInTv&) = delete;

    bool listening() const { return listening_; }

  private:
    int socket_ = -1;
    bool listening_ = false;
};

// The real program, driven through the accessibility tree: the receiver button opens the
// selector, "Enter IP" the manual dialog; the stand-in TV added there by address becomes
// the selected receiver and the button shows its name.
TEST(ReceiverSelectorAccessibilityTest, ATvAddedByAddressBecomesTheSelectedReceiver) {
    if (!testing::isInPrivateNetwork()) {
        GTEST_SKIP() << "the program starts discovery: it needs a network of its own";
    }
    if (!testing::hasPyatspi()) {
        GTEST_SKIP() << "python3-pyatspi is not installed";
    }
    // A link inside this test's own namespace, with the stand-in's address on one end.
    ASSERT_TRUE(
        run({"ip", "link", "add", "pelora-tv0", "type", "veth", "peer", "name", "pelora-tv1"}));
    ASSERT_TRUE(
        run({"ip", "addr", "add", std::string(kStandInAddress) + "/24", "dev", "pelora-tv1"}));
    ASSERT_TRUE(run({"ip", "addr", "add", "192.168.1.2/24", "dev", "pelora-tv0"}));
    ASSERT_TRUE(run({"ip", "link", "set", "pelora-tv0", "up"}));
    ASSERT_TRUE(run({"ip", "link", "set", "pelora-tv1", "up"}));
    StandInTv tv;
    ASSERT_TRUE(tv.listening());

    testing::ScratchDir dir;
    testing::PeloraProgram pelora(dir, {}, {{"NO_AT_BRIDGE", "0"}});
    const auto driver = testing::runAtspiScript(dir, "runner/receiver_selector_accessibility.py",
                                                {kStandInAddress}, 90s);
    ASSERT_TRUE(driver.ended) << driver.output << driver.errors;
    EXPECT_EQ(driver.output, "OK\n");
    EXPECT_TRUE(driver.succeeded) << "driver: " << driver.errors << "\nprogram:\n"
                                  << pelora.errors();
}

}  // namespace
}  // namespace pelora
