#pragma once

#include <string>
#include <string_view>

namespace pelora {

// The extension of the path's last component with its dot, in ASCII lower case
// ("/x/Film.MKV" → ".mkv"); empty when the name has no dot or only a leading one
// (".hidden"). Dots in folder names never count.
std::string lowerCaseExtension(std::string_view path);

}  // namespace pelora
