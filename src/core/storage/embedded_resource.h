#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelora {

// The bytes of a GResource compiled into the program (style sheet, icons); absent when
// no registered resource has that path.
std::optional<std::string> embeddedResource(std::string_view path);

}  // namespace pelora
