/*
 * Counts FFmpeg children by scanning /proc and comparing each process's parent id with this one.
 * The process state is not checked, so a child that has exited but was not reaped still counts.
 */
#include "support/ffmpeg_children.h"

#include <glib.h>
#include <unistd.h>

#include <string>

#include "core/async/main_loop.h"
#include "core/storage/file_tree.h"
#include "core/utils/glib_string.h"

namespace pelora::testing {

int runningFfmpegChildren() {
    int count = 0;
    const std::string self = std::to_string(getpid());
    for (const std::string& entry : runUntilComplete(listDirectory("/proc"))) {
        gchar* contents = nullptr;
        if (!g_file_get_contents(("/proc/" + entry + "/stat").c_str(), &contents, nullptr,
                                 nullptr)) {
            // Entries that are not processes, or processes that ended since the listing, have no
            // readable stat.
            continue;
        }
        const std::string stat = takeGlibString(contents);
        const auto close = stat.rfind(')');
        if (close == std::string::npos || stat.find("(ffmpeg)") == std::string::npos) {
            continue;
        }
        // "pid (comm) state ppid ..."
        const std::string rest = stat.substr(close + 2);
        // For "12 (ffmpeg) S 340 1", rest is "S 340 1" and the parent is "340".
        const auto parent = rest.substr(2, rest.find(' ', 2) - 2);
        count += parent == self ? 1 : 0;
    }
    return count;
}

}  // namespace pelora::testing
