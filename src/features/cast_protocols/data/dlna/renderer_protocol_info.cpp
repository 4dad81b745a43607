/*
 * Reads which MIME types a renderer lists for HTTP and answers questions about them. A fetch sends
 * the SOAP action, finds the Sink element in the answer and splits its text into a list of
 * normalised types. Acceptance tests, alias lookup and the ordering of live stream names then work
 * on that list alone. An absent result means the list is unknown, which differs from a known list
 * that is empty.
 */
#include "features/cast_protocols/data/dlna/renderer_protocol_info.h"

#include <algorithm>
#include <pugixml.hpp>
#include <utility>

#include "core/async/errors.h"
#include "core/utils/app_logger.h"
#include "core/utils/ascii_case.h"
#include "core/utils/ascii_whitespace.h"
#include "features/cast_protocols/data/dlna/upnp_soap.h"

namespace pelora {
namespace {

constexpr AppLogger kLogger("DlnaCastController");
constexpr std::string_view kConnectionManagerService =
    "urn:schemas-upnp-org:service:ConnectionManager:1";

// "video/mp4;codecs=x" → "video/mp4", lower case.
std::string bareMimeType(std::string_view type) {
    // Without a semicolon, find returns npos and substr keeps the whole text.
    return asciiLowerCase(std::string(trimAsciiWhitespace(type.substr(0, type.find(';')))));
}

}  // namespace

RendererProtocolInfo RendererProtocolInfo::fromSink(std::string_view sink) {
    RendererProtocolInfo info;
    while (!sink.empty()) {
        const auto comma = sink.find(',');
        const std::string_view entry = trimAsciiWhitespace(sink.substr(0, comma));
        // The rest becomes empty after the last entry, which ends the loop.
        sink = comma == std::string_view::npos ? std::string_view() : sink.substr(comma + 1);
        // protocol:network:contentFormat:additionalInfo; the MIME type may hold no ':'.
        const auto first = entry.find(':');
        const auto second = first == std::string_view::npos ? first : entry.find(':', first + 1);
        // An entry with fewer than two colons has no MIME field; it is skipped and the others
        // still count.
        if (second == std::string_view::npos) {
            continue;
        }
        if (!equalsIgnoringAsciiCase(trimAsciiWhitespace(entry.substr(0, first)), "http-get")) {
            continue;
        }
        const auto third = entry.find(':', second + 1);
        // From "http-get:*:video/mp4:*" this takes "video/mp4". If the third colon is missing, the
        // type runs to the end of the entry.
        std::string type = bareMimeType(
            entry.substr(second + 1, third == std::string_view::npos ? third : third - second - 1));
        // Duplicates are dropped and the renderer's order is kept, since one type often appears
        // under several profiles.
        if (!type.empty() && std::find(info.mimeTypes_.begin(), info.mimeTypes_.end(), type) ==
                                 info.mimeTypes_.end()) {
            info.mimeTypes_.push_back(std::move(type));
        }
    }
    return info;
}

std::optional<RendererProtocolInfo> RendererProtocolInfo::fromResponse(std::string_view body) {
    pugi::xml_document document;
    if (!document.load_buffer(body.data(), body.size(), pugi::parse_default)) {
        return std::nullopt;
    }
    const pugi::xml_node sink = document.find_node([](const pugi::xml_node& node) {
        const std::string_view name = node.name();
        return node.type() == pugi::node_element &&
               (name == "Sink" || (name.size() > 5 && name.ends_with(":Sink")));
    });
    if (!sink) {
        return std::nullopt;
    }
    // An empty Sink still gives a result, one that accepts nothing.
    return fromSink(sink.text().as_string());
}

bool RendererProtocolInfo::accepts(std::string_view mimeType) const {
    const std::string wanted = bareMimeType(mimeType);
    const std::string family = wanted.substr(0, wanted.find('/')) + "/*";
    return std::any_of(mimeTypes_.begin(), mimeTypes_.end(), [&](const std::string& listed) {
        return listed == wanted || listed == "*" || listed == "*/*" || listed == family;
    });
}

std::optional<std::string> RendererProtocolInfo::nameFor(
    std::string_view mimeType, const std::vector<MimeAlias>& aliases) const {
    const std::string wanted = bareMimeType(mimeType);
    if (accepts(wanted)) {
        return wanted;
    }
    // Each pair works in both directions, and the first pair that fits wins. The comparison is
    // exact against a lower-case name without parameters, so aliases must be written that way to
    // match.
    for (const MimeAlias& alias : aliases) {
        if (wanted == alias.first && accepts(alias.second)) {
            return std::string(alias.second);
        }
        if (wanted == alias.second && accepts(alias.first)) {
            return std::string(alias.first);
        }
    }
    return std::nullopt;
}

std::vector<std::string> liveStreamTypesFor(const std::optional<RendererProtocolInfo>& info) {
    std::vector<std::string> accepted;
    std::vector<std::string> others;
    for (const std::string_view type : RendererProtocolInfo::kLiveStreamTypes) {
        (!info || info->accepts(type) ? accepted : others).emplace_back(type);
    }
    // If the renderer lists only video/mpeg, the result is video/mpeg, video/mp2t,
    // video/vnd.dlna.mpeg-tts: no name is lost and each group keeps its original order.
    accepted.insert(accepted.end(), others.begin(), others.end());
    return accepted;
}

Task<std::optional<RendererProtocolInfo>> fetchRendererProtocolInfo(
    std::shared_ptr<HttpClient> client, std::string controlUrl, std::chrono::milliseconds timeout) {
    try {
        const std::string body = co_await sendUpnpAction(
            client, "GetProtocolInfo", "", kConnectionManagerService, controlUrl, timeout);
        auto info = RendererProtocolInfo::fromResponse(body);
        if (!info) {
            kLogger.warning("GetProtocolInfo sans liste Sink sur " + controlUrl);
        }
        co_return info;
    } catch (...) {
        // Failures end here as an absent result, which liveStreamTypesFor takes as accepting every
        // name, so a silent renderer does not block casting.
        kLogger.warning("GetProtocolInfo en échec sur " + controlUrl + " : " +
                        describeException(std::current_exception()));
    }
    co_return std::nullopt;
}

}  // namespace pelora
