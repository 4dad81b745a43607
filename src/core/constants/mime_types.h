#pragma once

#include <string>
#include <string_view>

namespace pelora {

// The Content-Type of a served file, from its extension.
class MimeTypes {
  public:
    static constexpr std::string_view kDefault = "application/octet-stream";
    static std::string fromPath(std::string_view path);
};

}  // namespace pelora
