#pragma once

namespace pelora {

// Gives the heap memory freed so far back to the system. The allocator otherwise keeps
// it for later use, so a process that once held a lot stays that large.
void returnFreedMemoryToSystem();

}  // namespace pelora
