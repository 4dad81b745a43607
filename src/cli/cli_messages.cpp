/*
 * Sends prefixed error messages to standard error, flushing after each one.
 */
#include "cli/cli_messages.h"

#include <cstdio>

namespace pelora::cli {

void printError(const std::string& message) {
    std::fprintf(stderr, "pelora-cli: %s\n", message.c_str());
    std::fflush(stderr);
}

}  // namespace pelora::cli
