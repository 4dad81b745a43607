#include "l10n/supported_languages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace pelora {
namespace {

using ::testing::ElementsAre;

// One table serves both lists: the settings keep its order, the frame sorts the codes.
TEST(SupportedLanguages, TheSettingsAndTheFrameListTheSameCodesInTheirOwnOrders) {
    std::vector<std::string_view> settingsOrder;
    for (const SupportedLanguage& language : kSupportedLanguages) {
        settingsOrder.push_back(language.code);
    }
    EXPECT_THAT(settingsOrder, ElementsAre("en", "fr", "es", "zh", "hi", "ar", "pt", "de"));
    EXPECT_THAT(kSupportedLanguageCodes,
                ElementsAre("ar", "de", "en", "es", "fr", "hi", "pt", "zh"));
    EXPECT_TRUE(isSelectableLanguageCode("zh"));
    EXPECT_FALSE(isSelectableLanguageCode("ZH"));
    EXPECT_TRUE(isSupportedLanguage("ZH"));
}

}  // namespace
}  // namespace pelora
