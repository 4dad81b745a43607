/*
 * Turns raw numbers and file names into short display texts using integer arithmetic, with a
 * placeholder for values that are missing or out of range. The larger sizes go through
 * roundedQuotient, whose scaled integer is then split into whole and decimal digits. Titles pass
 * through collapseSeparators and a trim, and fall back to the input when nothing is left.
 */
#include "core/utils/formatters.h"

#include <fmt/format.h>

#include "core/utils/unicode_whitespace.h"

namespace pelora {
namespace {

constexpr std::int64_t kKilo = 1024;
constexpr std::int64_t kMega = kKilo * 1024;
constexpr std::int64_t kGiga = kMega * 1024;

// bytes / unit in steps of 1 / scale, halves rounded up, without floating point.
std::int64_t roundedQuotient(std::int64_t bytes, std::int64_t unit, std::int64_t scale) {
    // Splitting off the whole units first avoids multiplying the full byte count by the scale,
    // which could overflow. For 1572864 bytes in megas at scale 10, whole is 1 and rest 524288,
    // giving 10 + 5 = 15, shown as "1.5".
    const std::int64_t whole = bytes / unit;
    const std::int64_t rest = bytes % unit;
    return whole * scale + (rest * scale + unit / 2) / unit;
}

// Runs of dots and underscores, then runs of white space, each become one space.
std::string collapseSeparators(std::string_view title) {
    std::string dotsReplaced;
    dotsReplaced.reserve(title.size());
    for (std::size_t i = 0; i < title.size();) {
        if (title[i] == '.' || title[i] == '_') {
            while (i < title.size() && (title[i] == '.' || title[i] == '_')) {
                ++i;
            }
            dotsReplaced += ' ';
        } else {
            // Copying byte by byte keeps UTF-8 intact, since '.' and '_' never occur inside a
            // multi-byte sequence.
            dotsReplaced += title[i++];
        }
    }
    // This pass comes second so that the spaces left by dots merge with their neighbours: "a_. b"
    // becomes "a", two spaces, "b" after the first pass and "a b" after this one.
    std::string spacesReplaced;
    spacesReplaced.reserve(dotsReplaced.size());
    for (std::size_t i = 0; i < dotsReplaced.size();) {
        std::size_t length = whitespaceLengthAt(dotsReplaced, i);
        if (length == 0) {
            spacesReplaced += dotsReplaced[i++];
            continue;
        }
        while (length != 0) {
            i += length;
            length = whitespaceLengthAt(dotsReplaced, i);
        }
        spacesReplaced += ' ';
    }
    return spacesReplaced;
}

}  // namespace

std::string Formatters::duration(std::optional<std::chrono::microseconds> d) {
    if (!d || d->count() < 0) {
        return "--:--";
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*d).count();
    const auto hours = seconds / 3600;
    const auto minutes = (seconds % 3600) / 60;
    const auto secs = seconds % 60;
    if (hours == 0) {
        return fmt::format("{:02}:{:02}", minutes, secs);
    }
    return fmt::format("{:02}:{:02}:{:02}", hours, minutes, secs);
}

std::string Formatters::fileSize(std::int64_t bytes) {
    if (bytes < 0) {
        return "--";
    }
    if (bytes < kKilo) {
        return fmt::format("{} o", bytes);
    }
    if (bytes < kMega) {
        return fmt::format("{} Ko", roundedQuotient(bytes, kKilo, 1));
    }
    if (bytes < kGiga) {
        const auto tenths = roundedQuotient(bytes, kMega, 10);
        return fmt::format("{}.{} Mo", tenths / 10, tenths % 10);
    }
    const auto hundredths = roundedQuotient(bytes, kGiga, 100);
    // The padding keeps a leading zero: 105 hundredths print as "1.05", not "1.5".
    return fmt::format("{}.{:02} Go", hundredths / 100, hundredths % 100);
}

std::string Formatters::resolution(std::optional<int> width, std::optional<int> height) {
    if (!width || !height || *width <= 0 || *height <= 0) {
        return "—";
    }
    // Either side suffices here, so a 3840×1600 film is "4K"; below that the height alone decides.
    // The tests must run from the largest down, as each would also accept the sizes above it.
    if (*height >= 2160 || *width >= 3840) {
        return "4K";
    }
    if (*height >= 1080) {
        return "1080p";
    }
    if (*height >= 720) {
        return "720p";
    }
    return fmt::format("{}×{}", *width, *height);
}

std::string Formatters::cleanVideoTitle(std::string_view title) {
    const std::string collapsed = collapseSeparators(title);
    const std::string_view cleaned = trimWhitespace(collapsed);
    // The view points into a local string, so the text is copied before returning. A title such as
    // "..." cleans to nothing and comes back unchanged.
    return std::string(cleaned.empty() ? title : cleaned);
}

}  // namespace pelora
