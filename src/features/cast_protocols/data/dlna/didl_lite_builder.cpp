/*
 * Writes one video item as a DIDL-Lite string by plain concatenation, with no XML library. Title,
 * MIME type, URL and caption URL pass through the escaper on the way in, so the fixed markup
 * around them stays well formed. The live flag picks the feature string, and a caption URL changes
 * both the root element and the end of the item.
 */
#include "features/cast_protocols/data/dlna/didl_lite_builder.h"

namespace pelora {
namespace {

// "017" then 29 zeros: the 32-character DLNA flags value.
constexpr std::string_view kLiveFeatures =
    "DLNA.ORG_OP=00;DLNA.ORG_CI=1;DLNA.ORG_FLAGS=01700000000000000000000000000000";
// The second OP digit announces byte range requests: 01 here, 00 for a live stream.
constexpr std::string_view kFileFeatures =
    "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000";

}  // namespace

// Goes through the input once, so an ampersand that belongs to an inserted entity is not escaped
// again.
std::string DidlLiteBuilder::_escapeXml(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&apos;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

std::string DidlLiteBuilder::buildVideoMetadata(std::string_view title, std::string_view url,
                                                std::string_view mimeType, bool isLive,
                                                const std::optional<std::string>& captionUrl) {
    std::string didl =
        "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
        "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\"";
    // The sec prefix is declared exactly when the caption element below uses it; an undeclared
    // prefix would break namespace-aware parsers.
    didl += captionUrl ? " xmlns:sec=\"http://www.sec.co.kr/\">" : ">";
    didl += "<item id=\"0\" parentID=\"-1\" restricted=\"1\">";
    didl += "<dc:title>" + _escapeXml(title) + "</dc:title>";
    didl += "<upnp:class>object.item.videoItem.movie</upnp:class>";
    didl += "<res protocolInfo=\"http-get:*:" + _escapeXml(mimeType) + ":";
    didl += isLive ? kLiveFeatures : kFileFeatures;
    didl += "\">" + _escapeXml(url) + "</res>";
    if (captionUrl) {
        // Escaped once and used twice, so both elements carry the same address.
        const std::string caption = _escapeXml(*captionUrl);
        didl += "<res protocolInfo=\"http-get:*:text/srt:*\">" + caption + "</res>";
        didl += "<sec:CaptionInfoEx sec:type=\"srt\">" + caption + "</sec:CaptionInfoEx>";
    }
    didl += "</item></DIDL-Lite>";
    return didl;
}

}  // namespace pelora
