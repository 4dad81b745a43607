/*
 * Reads size and modification time from a single stat call and folds the time into one count: 2 s
 * and 5 ns give 2000000005.
 */
#include "core/storage/file_version.h"

#include <sys/stat.h>

namespace pelora {

std::optional<FileVersion> fileVersionOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return FileVersion{.size = static_cast<int64_t>(st.st_size),
                       .modifiedNanoseconds = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                                              st.st_mtim.tv_nsec};
}

}  // namespace pelora
