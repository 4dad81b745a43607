#pragma once

#include <string>
#include <vector>

#include "core/registry/registry_core.h"

namespace pelora::testing {

// Overrides that keep an engine registry on this machine: no LAN address (the media
// server's URLs stay on loopback), the server on a free port, conversions under
// `tempPath`, the playlist file in `supportPath`, and a keep-awake with no desktop bus
// behind it. Append the test's own overrides.
std::vector<Override> loopbackEngineOverrides(const std::string& tempPath,
                                              const std::string& supportPath);

}  // namespace pelora::testing
