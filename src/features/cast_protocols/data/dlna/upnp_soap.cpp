/*
 * Builds UPnP control requests, posts them through an HTTP client and turns error answers into
 * typed exceptions. sendUpnpAction wraps the arguments in an envelope; on an unsuccessful status
 * it hands the answer's body to parseUpnpError and throws what that recovers as a UpnpSoapFault,
 * whose message faultText composes. Elements are found by local name, so the namespace prefixes a
 * device picks make no difference. Nothing is kept between calls.
 */
#include "features/cast_protocols/data/dlna/upnp_soap.h"

#include <fmt/format.h>

#include <charconv>
#include <pugixml.hpp>
#include <utility>

#include "core/utils/ascii_whitespace.h"

namespace pelora {
namespace {

constexpr std::string_view kSoapContentType = "text/xml; charset=\"utf-8\"";

// "s:Fault" gives "Fault" and a name without a colon comes back whole. The result is a view into
// the argument and must not outlive it.
std::string_view localName(std::string_view name) {
    const auto colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// find_node walks the descendants depth first, so the first match in document order wins at
// whatever depth it sits. Without a match the node is null, which tests false and whose text reads
// as "".
pugi::xml_node firstElement(const pugi::xml_node& root, std::string_view name) {
    return root.find_node([name](const pugi::xml_node& candidate) {
        return candidate.type() == pugi::node_element && localName(candidate.name()) == name;
    });
}

// Play, 500, 701 and "Busy" give "DLNA SOAP Play HTTP 500 UPnP 701 Busy". Without a code the
// description is left out as well.
std::string faultText(const std::string& action, int httpStatus, const std::optional<int>& code,
                      const std::string& description) {
    std::string text = "DLNA SOAP " + action + " HTTP " + std::to_string(httpStatus);
    if (code) {
        text += " UPnP " + std::to_string(*code);
        if (!description.empty()) {
            text += " " + description;
        }
    }
    return text;
}

}  // namespace

// The base is initialised before the members, so faultText reads the description before the last
// initialiser moves it away.
UpnpSoapFault::UpnpSoapFault(std::string action, int httpStatus, std::optional<int> upnpErrorCode,
                             std::string upnpErrorDescription)
    : CastException(CastErrorCode::tvRejectedMedia,
                    faultText(action, httpStatus, upnpErrorCode, upnpErrorDescription)),
      httpStatus_(httpStatus),
      upnpErrorCode_(upnpErrorCode),
      upnpErrorDescription_(std::move(upnpErrorDescription)) {}

std::optional<UpnpError> parseUpnpError(std::string_view body) {
    pugi::xml_document document;
    // A body that is empty or not well-formed XML counts as carrying no UPnP error, not as a
    // failure of its own.
    if (!document.load_buffer(body.data(), body.size(), pugi::parse_default)) {
        return std::nullopt;
    }
    const pugi::xml_node error = firstElement(document, "UPnPError");
    if (!error) {
        return std::nullopt;
    }
    UpnpError parsed;
    const std::string_view codeText =
        trimAsciiWhitespace(firstElement(error, "errorCode").text().as_string());
    int code = 0;
    const auto [end, failure] =
        std::from_chars(codeText.data(), codeText.data() + codeText.size(), code);
    // from_chars stops at the first character that is not a digit, so the end check is what
    // rejects "701x". An overflowing number reports a failure. In these cases, and when errorCode
    // is missing, the code stays unset and the description is still read.
    if (!codeText.empty() && failure == std::errc() && end == codeText.data() + codeText.size()) {
        parsed.code = code;
    }
    parsed.description = std::string(
        trimAsciiWhitespace(firstElement(error, "errorDescription").text().as_string()));
    return parsed;
}

// serviceType is a view the coroutine does not own: its text must stay valid until the request is
// built. Nothing reads it after the co_await.
Task<std::string> sendUpnpAction(std::shared_ptr<HttpClient> client, std::string action,
                                 std::string arguments, std::string_view serviceType,
                                 std::string controlUrl, std::chrono::milliseconds timeout) {
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(controlUrl);
    // The quotes belong to the header value: type "urn:x:1" and action Play give "urn:x:1#Play"
    // between double quotes.
    request.headers = {{"SOAPACTION", fmt::format("\"{}#{}\"", serviceType, action)}};
    request.contentType = kSoapContentType;
    // {0} fills both the opening and the closing tag. The arguments go in verbatim, so the caller
    // passes XML elements whose text is already escaped.
    request.body = fmt::format(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n"
        "  <s:Body>\n"
        "    <u:{0} xmlns:u=\"{1}\">\n"
        "      {2}\n"
        "    </u:{0}>\n"
        "  </s:Body>\n"
        "</s:Envelope>",
        action, serviceType, arguments);
    request.timeout = timeout;
    HttpResponse response = co_await client->send(std::move(request));
    if (!response.isSuccess()) {
        // When the body holds no UPnPError the fault is still thrown, with the HTTP status alone.
        const auto error = parseUpnpError(response.body);
        throw UpnpSoapFault(std::move(action), response.status, error ? error->code : std::nullopt,
                            error ? error->description : std::string());
    }
    co_return std::move(response.body);
}

}  // namespace pelora
