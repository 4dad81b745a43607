#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pelora {

// What tells one state of a file from the next without reading it: its size and its
// modification time to the nanosecond.
struct FileVersion {
    int64_t size = 0;
    int64_t modifiedNanoseconds = 0;

    bool operator==(const FileVersion&) const = default;
};

// Absent when the file cannot be looked at. A symbolic link is followed.
std::optional<FileVersion> fileVersionOf(const std::string& path);

}  // namespace pelora
