#pragma once

#include <string>

namespace pelora::testing {

// Called by every test binary's main() (tests/support/test_main.cpp) once its own
// environment is in place. In a binary that links the UI test support, the first run
// never returns: it runs the tests in a private X server, session bus, scratch home and
// network namespace and exits with their status. Listing the tests needs none of it.
void enterUiTestEnvironment(int argc, char** argv);

// True when the tests run in a network namespace of their own, as they do as root.
// Tests that start discovery or the real program skip otherwise.
bool isInPrivateNetwork();

// The scratch home of this test process.
std::string scratchHome();

}  // namespace pelora::testing
