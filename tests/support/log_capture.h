#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/utils/app_logger.h"

namespace pelora::testing {

// Collects every log line ("Tag: message") while it exists; silences the logger after.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    const std::vector<std::string>& lines() const { return *lines_; }
    bool contains(const std::string& fragment) const;

  private:
    std::unique_ptr<std::vector<std::string>> lines_;
};

}  // namespace pelora::testing
