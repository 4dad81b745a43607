#pragma once

#include <exception>

#include "features/cast_protocols/domain/cast_error_code.h"

namespace pelora {

// Turns any failure into the code the user is shown.
class CastErrorMapper {
  public:
    // Total: every failure, even an empty pointer or a non-standard exception, gets a code.
    static CastErrorCode fromException(const std::exception_ptr& failure);
};

}  // namespace pelora
