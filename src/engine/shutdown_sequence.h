#pragma once

#include "core/async/task.h"
#include "core/registry/registry.h"

namespace pelora {

// The orderly shutdown of every front-end, strictly in order, each step awaited before
// the next: the playback session stops casting on the receiver, the streaming pipeline
// stops and deletes its output, the temporary storage is emptied, the HTTP server stops.
// A front-end that never cast leaves out the first step (stopSession false), so that
// the session is not created only to be stopped.
Task<void> runShutdownSequence(Registry& registry, bool stopSession = true);

}  // namespace pelora
