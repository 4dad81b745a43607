#pragma once

#include <string>
#include <vector>

#include "core/async/task.h"
#include "core/registry/registry.h"

namespace pelora {

// The root application object: runs inside the service registry, brings the services
// up and owns the orderly shutdown.
class PeloraApp {
  public:
    PeloraApp(Registry& registry, std::vector<std::string> args);

    // The start-up steps that need no window: the temporary storage is emptied.
    Task<void> start();

    // The shutdown sequence, strictly in order, each step awaited before the next.
    Task<void> _cleanupBeforeExit();

    const std::vector<std::string>& args() const { return args_; }

  private:
    Registry& registry_;
    std::vector<std::string> args_;
};

// The process entry behind the runner: builds the registry, starts the application
// and runs the main loop until SIGINT or SIGTERM, then shuts down. Returns the exit status.
int runPelora(int argc, char** argv);

}  // namespace pelora
