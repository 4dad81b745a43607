#pragma once

#include <string>
#include <string_view>

namespace pelora {

// Text received from another host (a device's name, a header) made safe to show or
// print: valid UTF-8 in which no control character remains, so that it can neither
// break a label nor steer a terminal (escape sequences that retitle, clear or move it).
// Malformed bytes become U+FFFD; tab, line feed, vertical tab, form feed and carriage
// return become a space; every other control character (U+0000 to U+001F, U+007F and
// U+0080 to U+009F) becomes U+FFFD.
std::string printableText(std::string_view bytes);

}  // namespace pelora
