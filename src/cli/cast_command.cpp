#include "cli/cli_commands.h"

namespace pelora::cli {

Task<int> castCommand(CliRuntime&) {
    co_return 1;
}

}  // namespace pelora::cli
