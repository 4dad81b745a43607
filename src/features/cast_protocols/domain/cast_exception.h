#pragma once

#include <string>

#include "core/async/errors.h"
#include "features/cast_protocols/domain/cast_error_code.h"

namespace pelora {

// A failure raised with a known user-facing code. The message is diagnostic only.
// what() is "CastException(" + code name + ": " + message + ")".
class CastException : public AppError {
  public:
    CastException(CastErrorCode code, std::string message);

    CastErrorCode code() const { return code_; }
    const std::string& message() const { return message_; }

  private:
    CastErrorCode code_;
    std::string message_;
};

}  // namespace pelora
