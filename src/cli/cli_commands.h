#pragma once

#include "cli/cli_runtime.h"
#include "core/async/task.h"

namespace pelora::cli {

// Each command yields its exit status (ExitStatus, or exitStatusFor a CastErrorCode).
Task<int> serveCommand(CliRuntime& runtime);
Task<int> probeCommand(CliRuntime& runtime);
Task<int> discoverCommand(CliRuntime& runtime);
Task<int> castCommand(CliRuntime& runtime);

}  // namespace pelora::cli
