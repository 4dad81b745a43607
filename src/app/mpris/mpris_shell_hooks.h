#pragma once

#include <functional>

namespace pelora {

// What the desktop's media controls ask of the application root. An empty function
// does nothing.
struct MprisShellHooks {
    // Brings the main window to the front.
    std::function<void()> raise;
    // Runs the shutdown sequence and ends the program.
    std::function<void()> quit;
};

}  // namespace pelora
