/*
 * Checks how a holder built with a system locale answers requests for a chosen language, and that
 * the registry hands out one shared holder.
 */
#include "l10n/catalogue_holder.h"

#include <gtest/gtest.h>

#include "core/registry/registry.h"
#include "l10n/l10n_providers.h"

namespace pelora {
namespace {

TEST(CatalogueHolder, FollowsTheChoiceOrTheSystemAndSwitchesAtOnce) {
    // Japanese is not among the supported languages, so English is what the system locale yields
    // here.
    CatalogueHolder holder(std::string("ja_JP.UTF-8"));
    const auto system = holder.catalogueFor(std::nullopt);
    EXPECT_EQ(system->advancedInfo(), "Advanced info");

    const auto german = holder.catalogueFor(std::string("de"));
    EXPECT_EQ(german->advancedInfo(), "Erweiterte Infos");
    // Compares the returned handles, not the texts: "de_CH" reduces to "de" and must not load a
    // second catalogue.
    EXPECT_EQ(holder.catalogueFor(std::string("de_CH")), german) << "same language, same object";

    const auto arabic = holder.catalogueFor(std::string("ar"));
    EXPECT_TRUE(arabic->isRightToLeft());
    // Asking for Arabic must not alter or free what an earlier caller still holds.
    EXPECT_EQ(german->advancedInfo(), "Erweiterte Infos") << "a held catalogue stays valid";
    EXPECT_EQ(holder.catalogueFor(std::nullopt)->languageCode(), "en");
}

TEST(CatalogueHolder, SystemLocaleDecidesWithoutAChoice) {
    const std::pair<std::optional<std::string>, const char*> cases[] = {
        {"fr_CA.UTF-8", "Infos avancées"},
        {"pt_BR.UTF-8", "Informações avançadas"},
        {"he_IL.UTF-8", "Advanced info"},
        {std::nullopt, "Advanced info"},
    };
    for (const auto& [system, expected] : cases) {
        // The system locale is given at construction, so each case needs its own holder.
        CatalogueHolder holder(system);
        EXPECT_EQ(holder.catalogueFor(std::nullopt)->advancedInfo(), expected)
            << system.value_or("(none)");
    }
}

TEST(CatalogueHolder, ProvidedByTheRegistry) {
    Registry registry;
    const auto holder = registry.read(catalogueHolderProvider);
    // A second read must return the same holder, or parts of the program would not share
    // catalogues.
    EXPECT_EQ(holder, registry.read(catalogueHolderProvider));
    EXPECT_EQ(holder->catalogueFor(std::string("hi"))->languageCode(), "hi");
}

}  // namespace
}  // namespace pelora
