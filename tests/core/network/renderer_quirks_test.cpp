/*
 * Checks which quirk rows a renderer's identity selects, and that the MIME aliases follow from the
 * same identity. Each case fills in only some identity fields, so a match can be traced to the
 * user agent, the manufacturer or a request header.
 */
#include "core/network/renderer_quirks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelora {
namespace {

// Keeps the order the lookup returns and gives an empty list when no row matches, so cases compare
// as plain strings.
std::vector<std::string> familiesOf(const RendererIdentity& renderer) {
    std::vector<std::string> families;
    for (const RendererQuirk* row : rendererQuirksFor(renderer)) {
        families.emplace_back(row->family);
    }
    return families;
}

TEST(RendererQuirksTest, RowsMatchByUserAgentDescriptionOrTheirOwnRequestHeader) {
    using Families = std::vector<std::string>;
    struct Case {
        const char* label;
        RendererIdentity renderer;
        Families families;
    };
    // For a header, the name matches in any case and the space before the value is ignored, so "
    // 1" matches; the value still counts, as "0" selects nothing.
    const std::vector<Case> cases = {
        {"user agent, any case",
         {.userAgent = "DLNADOC/1.50 sec_hhp_[TV] Living Room/1.0 UPnP/1.0"},
         {"Samsung"}},
        {"manufacturer", {.manufacturer = "Samsung Electronics"}, {"Samsung"}},
        {"own request header with its value",
         {.requestHeaders = {{"GetCaptionInfo.SEC", " 1"}}},
         {"Samsung"}},
        {"the header with another value", {.requestHeaders = {{"getCaptionInfo.sec", "0"}}}, {}},
        {"a renderer no row knows",
         {.userAgent = "gmediarender/0.0.9",
          .manufacturer = "Debian",
          .model = "gmediarender",
          .requestHeaders = {{"getcontentFeatures.dlna.org", "1"}}},
         {}},
        {"nothing known", {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(familiesOf(c.renderer), c.families) << c.label;
    }
    EXPECT_TRUE(mimeAliasesFor({.manufacturer = "Debian"}).empty());
    EXPECT_FALSE(mimeAliasesFor({.manufacturer = "Samsung"}).empty());
}

}  // namespace
}  // namespace pelora
