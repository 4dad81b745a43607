#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/discovery/domain/cast_protocol_type.h"

namespace pelora::cli {

enum class CliCommand { none, serve, probe, discover, cast };

// One command line, understood.
struct CliInvocation {
    CliCommand command = CliCommand::none;
    bool help = false;     // --help: print the command's help (the general one without)
    bool version = false;  // --version
    bool verbose = false;  // --verbose: diagnostic lines on standard error
    bool json = false;     // --json

    std::vector<std::string> files;  // FILE arguments, as typed
    std::optional<int> port;         // serve --port

    // discover --timeout, cast --discover-timeout.
    std::chrono::milliseconds discoverTimeout = std::chrono::seconds(8);

    // cast
    std::optional<std::string> to;
    std::optional<CastProtocolType> family;
    std::optional<std::string> name;
    std::optional<std::string> audio;
    std::optional<std::string> subtitle;
    bool burnIn = false;
    bool autoplay = true;
};

// The invocation, or why the command line cannot be used (one line, without the
// program name).
struct CliParseResult {
    std::optional<CliInvocation> invocation;
    std::string error;
    CliCommand command = CliCommand::none;  // the command the error belongs to, if known
};

CliParseResult parseArguments(const std::vector<std::string>& args);

// The command's name as typed ("cast"); empty for none.
std::string_view commandName(CliCommand command);
// The family named as on the command line: "googleCast", "airPlay" or "dlna", in any
// letter case.
std::optional<CastProtocolType> parseFamily(std::string_view text);
// A number of seconds, fractions allowed ("2.5"); absent when it is not a positive
// number of at most a day.
std::optional<std::chrono::milliseconds> parseSeconds(std::string_view text);

// The help text of a command, or the general one for CliCommand::none.
std::string helpText(CliCommand command);
std::string versionText();

}  // namespace pelora::cli
