#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelora {

// What tells a renderer apart: the User-Agent and headers of its requests, the
// manufacturer and model of its device description. Empty fields match no mark.
struct RendererIdentity {
    std::string_view userAgent{};
    std::string_view manufacturer{};
    std::string_view model{};
    // The request headers, name and value, for marks that only one family sends.
    std::vector<std::pair<std::string_view, std::string_view>> requestHeaders{};
};

// Two names of one MIME type: a renderer that lists either accepts both.
struct MimeAlias {
    std::string_view first;
    std::string_view second;
};

// What one renderer family needs beyond the common DLNA answers. A renderer matches
// a row when any mark of the row matches (case-insensitive substrings, header name
// and exact value).
struct RendererQuirk {
    std::string_view family;
    std::vector<std::string_view> userAgentMarks{};
    std::vector<std::string_view> manufacturerMarks{};
    std::vector<std::string_view> modelMarks{};
    std::vector<std::pair<std::string_view, std::string_view>> requestHeaderMarks{};

    // Names compared as one when matching the renderer's protocol-info list.
    std::vector<MimeAlias> mimeAliases{};
    // Response header naming the caption URL of the media answered; empty for none.
    std::string_view captionUrlHeader{};

    bool matches(const RendererIdentity& renderer) const;
};

// Every known family, one row each.
const std::vector<RendererQuirk>& rendererQuirkTable();

// The rows the renderer matches, in table order.
std::vector<const RendererQuirk*> rendererQuirksFor(const RendererIdentity& renderer);

// The aliases of every row the renderer matches.
std::vector<MimeAlias> mimeAliasesFor(const RendererIdentity& renderer);

}  // namespace pelora
