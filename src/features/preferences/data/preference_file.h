#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/task.h"

namespace pelora {

// One preference kept as a short UTF-8 text file, without a line end, in the
// application-support directory. A missing, unreadable or unwritable file is never an
// error: the caller keeps its default, or the choice holds for the current run only.
class PreferenceFile {
  public:
    // Where the file lives; absent when the directory cannot be determined.
    using DirectoryLocator = std::function<std::optional<std::string>()>;

    // The application-support directory, created when missing.
    static DirectoryLocator applicationSupport();
    // The same directory when it exists, never created: for a front-end that only reads.
    static DirectoryLocator existingApplicationSupport();

    PreferenceFile(std::string fileName, DirectoryLocator directory);

    // The file's content without surrounding white space; absent when there is no
    // directory or the file does not exist or cannot be read as UTF-8 text.
    Task<std::optional<std::string>> read() const;

    // Replaces the content atomically, creating the directory if needed. Returns false
    // when that failed.
    bool write(std::string_view value) const;

  private:
    std::optional<std::string> path() const;

    std::string fileName_;
    DirectoryLocator directory_;
};

}  // namespace pelora
