/*
 * Builds the what() text in the base class first, before the message is moved into its member.
 */
#include "features/cast_protocols/domain/cast_exception.h"

#include <utility>

namespace pelora {

CastException::CastException(CastErrorCode code, std::string message)
    : AppError("CastException(" + std::string(toString(code)) + ": " + message + ")"),
      code_(code),
      message_(std::move(message)) {}

}  // namespace pelora
