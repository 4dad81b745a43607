/*
 * Cuts the path after its last slash before looking for a dot, so "/a.b/film" has no extension and
 * "x.tar.gz" gives ".gz".
 */
#include "core/utils/file_extension.h"

#include "core/utils/ascii_case.h"

namespace pelora {

std::string lowerCaseExtension(std::string_view path) {
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return {};
    }
    return asciiLowerCase(name.substr(dot));
}

}  // namespace pelora
