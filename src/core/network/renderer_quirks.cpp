/*
 * Matches a renderer's identity against a static table of families and collects what the matching
 * rows ask for. `mimeAliasesFor()` builds on `rendererQuirksFor()`, which runs `matches()` on each
 * row; several rows may match and their aliases are then joined.
 */
#include "core/network/renderer_quirks.h"

#include <algorithm>

#include "core/utils/ascii_case.h"
#include "core/utils/ascii_whitespace.h"

namespace pelora {
namespace {

bool containsIgnoringCase(std::string_view text, std::string_view mark) {
    // An empty text is ruled out first. An empty mark would be found in any other text, so table
    // marks must not be empty.
    return !text.empty() && asciiLowerCase(text).find(asciiLowerCase(mark)) != std::string::npos;
}

bool anyMarkIn(std::string_view text, const std::vector<std::string_view>& marks) {
    return std::any_of(marks.begin(), marks.end(),
                       [&](std::string_view mark) { return containsIgnoringCase(text, mark); });
}

}  // namespace

// One hit in any field is enough, and a mark list left empty in the row never matches. A user
// agent "xx sec_hhp yy" matches the mark "SEC_HHP" without a look at the other fields.
bool RendererQuirk::matches(const RendererIdentity& renderer) const {
    if (anyMarkIn(renderer.userAgent, userAgentMarks) ||
        anyMarkIn(renderer.manufacturer, manufacturerMarks) ||
        anyMarkIn(renderer.model, modelMarks)) {
        return true;
    }
    return std::any_of(requestHeaderMarks.begin(), requestHeaderMarks.end(), [&](const auto& mark) {
        return std::any_of(renderer.requestHeaders.begin(), renderer.requestHeaders.end(),
                           [&](const auto& header) {
                               // The value must be equal after trimming, not merely contain the
                               // mark: " 1 " matches "1", while "10" does not.
                               return equalsIgnoringAsciiCase(header.first, mark.first) &&
                                      trimAsciiWhitespace(header.second) == mark.second;
                           });
    });
}

const std::vector<RendererQuirk>& rendererQuirkTable() {
    // Built once and never changed, so the row pointers handed out by `rendererQuirksFor()` stay
    // valid.
    static const std::vector<RendererQuirk> table{
        {.family = "Samsung",
         .userAgentMarks = {"SEC_HHP", "Samsung"},
         .manufacturerMarks = {"Samsung"},
         .requestHeaderMarks = {{"getCaptionInfo.sec", "1"}},
         .mimeAliases = {{"video/x-mkv", "video/x-matroska"},
                         {"video/vnd.dlna.mpeg-tts", "video/mp2t"}},
         .captionUrlHeader = "CaptionInfo.sec"},
    };
    return table;
}

std::vector<const RendererQuirk*> rendererQuirksFor(const RendererIdentity& renderer) {
    std::vector<const RendererQuirk*> rows;
    for (const RendererQuirk& row : rendererQuirkTable()) {
        if (row.matches(renderer)) {
            rows.push_back(&row);
        }
    }
    return rows;
}

std::vector<MimeAlias> mimeAliasesFor(const RendererIdentity& renderer) {
    std::vector<MimeAlias> aliases;
    for (const RendererQuirk* row : rendererQuirksFor(renderer)) {
        // Rows are appended in table order without removing duplicates.
        aliases.insert(aliases.end(), row->mimeAliases.begin(), row->mimeAliases.end());
    }
    return aliases;
}

}  // namespace pelora
