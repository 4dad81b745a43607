#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "support/scratch_dir.h"
#include "support/ui/atspi_script.h"
#include "support/ui/pelora_program.h"
#include "support/ui/ui_test_environment.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;

// The real program: the settings page opens from the gear, French picked in its language
// list re-labels the page and the home screen at once.
TEST(SettingsAccessibilityTest, PickingFrenchRelabelsThePageAndTheHomeScreenAtOnce) {
    if (!testing::isInPrivateNetwork()) {
        GTEST_SKIP() << "the program starts discovery: it needs a network of its own";
    }
    if (!testing::hasPyatspi()) {
        GTEST_SKIP() << "python3-pyatspi is not installed";
    }
    testing::ScratchDir dir;
    testing::PeloraProgram pelora(dir, {}, {{"NO_AT_BRIDGE", "0"}, {"LANGUAGE", "en"}});

    const std::string catalogue = std::string(PELORA_TEST_SOURCE_DIR) + "/../src/l10n/catalogue";
    const auto driver = testing::runAtspiScript(
        dir, "ui/screens/settings/settings_accessibility.py", {catalogue}, 120s);
    ASSERT_TRUE(driver.ended) << driver.output << driver.errors;
    EXPECT_EQ(driver.output, "OK\n");
    EXPECT_TRUE(driver.succeeded) << "driver: " << driver.errors << "\nprogram:\n"
                                  << pelora.errors();
    pelora.signal(SIGTERM);
    EXPECT_EQ(pelora.waitForExit(), 0) << pelora.errors();
}

}  // namespace
}  // namespace pelora
