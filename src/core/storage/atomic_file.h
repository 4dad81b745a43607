#pragma once

#include <string>
#include <string_view>

#include "core/async/task.h"

namespace pelora {

// Replaces the file at path with bytes so that a crash or a full disk never leaves a
// partly written file: the bytes go to a temporary file in the same directory, which is
// flushed to disk and then renamed over path. On failure path keeps its previous
// content, the temporary file is removed and FileError is raised. An existing file's
// permission bits are kept; a new file gets the usual 0666 less the umask.
void writeFileAtomically(const std::string& path, std::string_view bytes);

// The same, without waiting for the disk (no flush): readers still see the old or the new
// content, never a mix, but after a system crash the file may be empty or gone; a new
// file is its owner's only (0600). For caches, whose damaged entries are simply made
// again; a flush costs milliseconds.
void replaceFileWithoutFlush(const std::string& path, std::string_view bytes);

// writeFileAtomically over several turns of the loop for a large file: a mebibyte is
// written per turn, its writing to disk started at once, and the flush and the rename
// come on a turn of their own.
Task<void> writeFileAtomicallyOverTurns(std::string path, std::string bytes);

}  // namespace pelora
