#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace pelora {

enum class LogLevel { debug, info, warning, error };

// The logging facade: one constant instance per component, tagged with the component's
// class name. Silent unless a sink is installed, so no behaviour depends on logging.
// Development builds turn it on with the environment variable PELORA_LOG (see README).
class AppLogger {
  public:
    using Sink =
        std::function<void(LogLevel level, std::string_view tag, std::string_view message)>;

    explicit constexpr AppLogger(std::string_view tag) : tag_(tag) {}

    void debug(std::string_view message) const { write(LogLevel::debug, message); }
    void info(std::string_view message) const { write(LogLevel::info, message); }
    void warning(std::string_view message) const { write(LogLevel::warning, message); }
    void error(std::string_view message) const { write(LogLevel::error, message); }
    // The message followed by the failure's own text.
    void error(std::string_view message, const std::exception_ptr& failure) const;

    std::string_view tag() const { return tag_; }

    // Replaces the sink for the whole process; an empty sink silences the logger.
    static void setSink(Sink sink);
    // PELORA_LOG unset or empty: silent. "1" or "all": every tag to standard error.
    // A comma-separated list of tags: only those.
    static void configureFromEnvironment();

  private:
    void write(LogLevel level, std::string_view message) const;
    std::string_view tag_;
};

}  // namespace pelora
