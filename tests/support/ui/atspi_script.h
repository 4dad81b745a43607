#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace pelora::testing {

// Whether Debian's python, the one python3-pyatspi installs into (another python may
// come first on PATH), has pyatspi.
bool hasPyatspi();

// How one end-to-end script ran.
struct AtspiScriptRun {
    // Within the limit; a script still running then is ended.
    bool ended = false;
    // With status 0.
    bool succeeded = false;
    std::string output;
    std::string errors;
};

// Runs the script (a path below the test sources) with Debian's python and the
// arguments, while the main loop turns: the program driven and the test's own services
// answer meanwhile. Its output and errors go through files in dir.
AtspiScriptRun runAtspiScript(const ScratchDir& dir, const std::string& script,
                              const std::vector<std::string>& args,
                              std::chrono::milliseconds limit);

}  // namespace pelora::testing
