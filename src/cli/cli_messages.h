#pragma once

#include <string>

namespace pelora::cli {

// Writes "pelora-cli: " + message as one line on standard error.
void printError(const std::string& message);

}  // namespace pelora::cli
