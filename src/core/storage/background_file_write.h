#pragma once

#include <string>

#include "core/async/task.h"

namespace pelora {

// Replaces the file at path with bytes like writeFileAtomically (a temporary file
// flushed to disk, then renamed over it; an existing file's permissions kept), with the
// writing and the flush done by GIO off the loop, so that a large file never holds it.
// Raises FileError on failure; path keeps its previous content then (a file that did
// not exist may be left empty). Shutdown waits for a write under way.
Task<void> writeFileInBackground(std::string path, std::string bytes);

}  // namespace pelora
