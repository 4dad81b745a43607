#pragma once

#include <signal.h>

#include <fstream>
#include <string>

namespace pelora::testing {

// The process has ended: it no longer exists, or it is a zombie waiting for its reaper.
inline bool processGone(int pid) {
    if (kill(pid, 0) != 0) {
        return true;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field;
    stat >> field >> field >> field;
    return field == "Z";
}

}  // namespace pelora::testing
