/*
 * Pins the display text of durations, file sizes, resolutions and video titles through four tables
 * of input and expected output. The three numeric formatters return a placeholder when a value is
 * negative or, where the type allows it, absent. Many rows sit on either side of a point where the
 * unit, the label or the rounding changes.
 */
#include "core/utils/formatters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelora {
namespace {

using std::chrono::microseconds;

TEST(FormattersTest, Duration) {
    struct Case {
        std::optional<microseconds> duration;
        std::string expected;
    };
    // Fractions of a second are cut, not rounded: 59.9 s shows 00:59. The hours field appears from
    // 3,600 s on and does not wrap into days, so 100 hours stays 100:00:00.
    const std::vector<Case> cases = {
        {std::nullopt, "--:--"},
        {microseconds(-1), "--:--"},
        {microseconds(0), "00:00"},
        {microseconds(59'900'000), "00:59"},
        {microseconds(3'599'000'000), "59:59"},
        {microseconds(3'600'000'000), "01:00:00"},
        {microseconds(3'661'999'999), "01:01:01"},
        {std::chrono::hours(100), "100:00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Formatters::duration(c.duration), c.expected)
            << (c.duration ? c.duration->count() : -999);
    }
}

TEST(FormattersTest, FileSize) {
    struct Case {
        std::int64_t bytes;
        std::string expected;
    };
    // The unit is chosen before rounding, in steps of 1024: 1,048,575 bytes is still below one Mo
    // and so shows 1024 Ko. Ko has no decimals, Mo one and Go two. 1535 / 1024 is just under 1.5
    // and gives 1, while 1536 / 1024 is exactly 1.5 and gives 2.
    const std::vector<Case> cases = {
        {-1, "--"},
        {0, "0 o"},
        {1023, "1023 o"},
        {1024, "1 Ko"},
        {1535, "1 Ko"},
        {1536, "2 Ko"},
        {1'048'575, "1024 Ko"},
        {1'048'576, "1.0 Mo"},
        {1'101'004, "1.0 Mo"},  // 1.04999... Mo
        {1'101'005, "1.1 Mo"},  // 1.05000... Mo
        {1'310'720, "1.3 Mo"},  // 1.25 Mo: the half rounds up
        {1'073'741'823, "1024.0 Mo"},
        {1'073'741'824, "1.00 Go"},
        {1'207'959'552, "1.13 Go"},  // 1.125 Go: the half rounds up
        {5'000'000'000, "4.66 Go"},
        {2'199'023'255'552, "2048.00 Go"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Formatters::fileSize(c.bytes), c.expected) << c.bytes;
    }
}

TEST(FormattersTest, Resolution) {
    struct Case {
        std::optional<int> width;
        std::optional<int> height;
        std::string expected;
    };
    // Labels go by thresholds, not exact sizes: 1920×800 falls short of 1080 lines and becomes
    // 720p, while 3840×1600 reaches 4K by its width and 1080×2160 by its height. A zero, negative
    // or missing side gives the dash.
    const std::vector<Case> cases = {
        {1920, 1080, "1080p"},     {1280, 720, "720p"},
        {1920, 800, "720p"},       {3840, 1600, "4K"},
        {4096, 1716, "4K"},        {1080, 2160, "4K"},
        {720, 576, "720×576"},     {0, 1080, "—"},
        {1920, -1, "—"},           {std::nullopt, 1080, "—"},
        {1920, std::nullopt, "—"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Formatters::resolution(c.width, c.height), c.expected)
            << c.width.value_or(-999) << "x" << c.height.value_or(-999);
    }
}

TEST(FormattersTest, CleanVideoTitle) {
    struct Case {
        std::string title;
        std::string expected;
    };
    // Runs of dots, underscores and white space, wide spaces included, shrink to one space and the
    // ends are trimmed. A title made of nothing else comes back unchanged rather than empty.
    const std::vector<Case> cases = {
        {"The.Movie_2019..1080p", "The Movie 2019 1080p"},
        {"...", "..."},
        {"_._", "_._"},
        {"  ", "  "},
        {"", ""},
        {"  Le__Film .\t. Été\u00A0\u3000x_", "Le Film Été x"},
        {"already clean", "already clean"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Formatters::cleanVideoTitle(c.title), c.expected) << c.title;
    }
}

}  // namespace
}  // namespace pelora
