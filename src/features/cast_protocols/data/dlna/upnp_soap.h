#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/task.h"
#include "core/network/http_client.h"
#include "features/cast_protocols/domain/cast_exception.h"

namespace pelora {

// A SOAP call answered with an error status. Carries the UPnPError of the fault body
// when the renderer sent one; the code stays tvRejectedMedia.
class UpnpSoapFault : public CastException {
  public:
    UpnpSoapFault(std::string action, int httpStatus, std::optional<int> upnpErrorCode,
                  std::string upnpErrorDescription);

    int httpStatus() const { return httpStatus_; }
    const std::optional<int>& upnpErrorCode() const { return upnpErrorCode_; }
    const std::string& upnpErrorDescription() const { return upnpErrorDescription_; }

  private:
    int httpStatus_;
    std::optional<int> upnpErrorCode_;
    std::string upnpErrorDescription_;
};

// The UPnP error of a SOAP fault body: errorCode and errorDescription of its UPnPError.
struct UpnpError {
    std::optional<int> code;
    std::string description;
};
std::optional<UpnpError> parseUpnpError(std::string_view body);

// One UPnP action over SOAP 1.1: POSTs the envelope to controlUrl and returns the body
// of a 2xx answer. Any other status raises UpnpSoapFault; TimeoutError past timeout.
Task<std::string> sendUpnpAction(std::shared_ptr<HttpClient> client, std::string action,
                                 std::string arguments, std::string_view serviceType,
                                 std::string controlUrl, std::chrono::milliseconds timeout);

}  // namespace pelora
