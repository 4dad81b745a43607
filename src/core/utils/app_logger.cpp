/*
 * Routes the messages of all loggers to one process-wide sink, which starts empty and then drops
 * them. configureFromEnvironment turns PELORA_LOG into a set of tags and installs a sink that
 * filters by tag and prints to standard error.
 */
#include "core/utils/app_logger.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "core/async/errors.h"

namespace pelora {
namespace {

// A function-local static is built on first use, so even a logger called during static
// initialization finds a constructed sink.
AppLogger::Sink& currentSink() {
    static AppLogger::Sink sink;
    return sink;
}

const char* levelName(LogLevel level) {
    switch (level) {
        case LogLevel::debug:
            return "D";
        case LogLevel::info:
            return "I";
        case LogLevel::warning:
            return "W";
        case LogLevel::error:
            return "E";
    }
    return "?";
}

}  // namespace

void AppLogger::write(LogLevel level, std::string_view message) const {
    const Sink& sink = currentSink();
    if (sink) {
        sink(level, tag_, message);
    }
}

void AppLogger::error(std::string_view message, const std::exception_ptr& failure) const {
    // Checked before the text is built, so a silent logger does not pay for describing the
    // exception.
    if (!currentSink()) {
        return;
    }
    write(LogLevel::error, std::string(message) + " : " + describeException(failure));
}

void AppLogger::setSink(Sink sink) {
    currentSink() = std::move(sink);
}

void AppLogger::configureFromEnvironment() {
    const char* value = std::getenv("PELORA_LOG");
    if (value == nullptr || *value == '\0') {
        setSink({});
        return;
    }
    const std::string spec(value);
    // The transparent comparator lets the sink look up a string_view without building a string for
    // each message.
    std::set<std::string, std::less<>> tags;
    const bool everything = spec == "1" || spec == "all";
    if (!everything) {
        gchar** parts = g_strsplit(spec.c_str(), ",", -1);
        for (gchar** p = parts; *p; ++p) {
            // g_strstrip trims in place and the set copies the text, so the parts can be freed
            // afterwards; "A, B" gives the tags "A" and "B".
            tags.insert(g_strstrip(*p));
        }
        g_strfreev(parts);
    }
    setSink([everything, tags](LogLevel level, std::string_view tag, std::string_view message) {
        if (!everything && !tags.contains(tag)) {
            return;
        }
        // Precisions are passed because a string_view need not end in a NUL.
        std::fprintf(stderr, "%s [%.*s] %.*s\n", levelName(level), static_cast<int>(tag.size()),
                     tag.data(), static_cast<int>(message.size()), message.data());
    });
}

}  // namespace pelora
