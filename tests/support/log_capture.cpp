/*
 * Redirects the process-wide log sink into a vector for the lifetime of one object; a second
 * capture replaces the first one's sink.
 */
#include "support/log_capture.h"

namespace pelora::testing {

LogCapture::LogCapture() : lines_(std::make_unique<std::vector<std::string>>()) {
    auto* lines = lines_.get();
    AppLogger::setSink([lines](LogLevel, std::string_view tag, std::string_view message) {
        lines->push_back(std::string(tag) + ": " + std::string(message));
    });
}

LogCapture::~LogCapture() {
    // Runs before lines_ is destroyed, so the sink's raw pointer never dangles.
    AppLogger::setSink({});
}

bool LogCapture::contains(const std::string& fragment) const {
    for (const auto& line : *lines_) {
        if (line.find(fragment) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace pelora::testing
