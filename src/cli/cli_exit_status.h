#pragma once

#include <span>
#include <string_view>

#include "features/cast_protocols/domain/cast_error_code.h"

namespace pelora::cli {

// Exit statuses of pelora-cli. Every CastErrorCode has its own status, 10 + the code's
// index; the input errors that the engine has no code for follow from 20.
enum class ExitStatus : int {
    ok = 0,
    failure = 1,  // an unexpected failure
    usage = 2,    // the command line cannot be used
    notAVideo = 20,
    unknownReceiver = 21,
    ambiguousReceiver = 22,
    unknownTrack = 23,
};

inline constexpr int kCastErrorExitBase = 10;

int exitStatusFor(CastErrorCode code);
constexpr int toInt(ExitStatus status) {
    return static_cast<int>(status);
}

struct ExitStatusRow {
    int status;
    std::string_view name;  // the CastErrorCode's name, or a word for the others
    std::string_view meaning;
};

// Every status, in increasing order, as the help and the README list them.
std::span<const ExitStatusRow> exitStatusTable();

}  // namespace pelora::cli
