/*
 * Turns the program's arguments into either a filled-in CliInvocation or a one-line error, and
 * builds the help and version texts. parseArguments first looks for the command, then walks the
 * arguments again, because the set of accepted options depends on that command. Recognised options
 * are looked up in a constant table and collected with their values; apply then converts the
 * values and writes them into the invocation. Checks on the number of files and on options that
 * need each other come last, and a help or version request skips them.
 */
#include "cli/cli_arguments.h"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>

#include "cli/cli_exit_status.h"
#include "core/utils/ascii_case.h"

#ifndef PELORA_VERSION
// Used when the build defines no version; versionText then gives "pelora-cli 0.0.0".
#define PELORA_VERSION "0.0.0"
#endif

namespace pelora::cli {
namespace {

enum class Option {
    help,
    verbose,
    version,
    json,
    port,
    timeout,
    to,
    family,
    name,
    audio,
    subtitle,
    burnIn,
    noAutoplay,
    discoverTimeout,
};

// text holds the whole spelling, dashes included, because findOption compares complete strings.
// takesValue decides whether parseArguments consumes a value or refuses one written after "=".
struct OptionSpec {
    std::string_view text;
    Option option;
    bool takesValue;
};

// Two spellings of one option are two rows, as with --help and -h. The array lives as long as the
// program, so parseArguments can keep pointers to its rows. A new option also needs a case in
// apply and a place in isGlobal or allowedFor; without the latter it is reported as unknown.
constexpr OptionSpec kOptions[] = {
    {"--help", Option::help, false},
    {"-h", Option::help, false},
    {"--verbose", Option::verbose, false},
    {"--version", Option::version, false},
    {"--json", Option::json, false},
    {"--port", Option::port, true},
    {"--timeout", Option::timeout, true},
    {"--to", Option::to, true},
    {"--family", Option::family, true},
    {"--name", Option::name, true},
    {"--audio", Option::audio, true},
    {"--subtitle", Option::subtitle, true},
    {"--burn-in", Option::burnIn, false},
    {"--no-autoplay", Option::noAutoplay, false},
    {"--discover-timeout", Option::discoverTimeout, true},
};

bool isGlobal(Option option) {
    return option == Option::help || option == Option::verbose || option == Option::version;
}

// With no command, just the global options pass: "--help" alone is accepted, while "--json" alone
// is refused as an unknown option.
bool allowedFor(Option option, CliCommand command) {
    if (isGlobal(option)) {
        return true;
    }
    switch (command) {
        case CliCommand::serve:
            return option == Option::port;
        case CliCommand::probe:
            return option == Option::json;
        case CliCommand::discover:
            return option == Option::json || option == Option::timeout;
        case CliCommand::cast:
            return option == Option::json || option == Option::to || option == Option::family ||
                   option == Option::name || option == Option::audio ||
                   option == Option::subtitle || option == Option::burnIn ||
                   option == Option::noAutoplay || option == Option::discoverTimeout;
        case CliCommand::none:
            return false;
    }
    return false;
}

// The match is case-sensitive, so "--JSON" is not found. The result is null for an unknown
// spelling and must be tested before use.
const OptionSpec* findOption(std::string_view text) {
    for (const OptionSpec& spec : kOptions) {
        if (spec.text == text) {
            return &spec;
        }
    }
    return nullptr;
}

// CliCommand::none is not in the list: its name is empty, so an empty argument would otherwise
// match it and pass for a command.
std::optional<CliCommand> parseCommand(std::string_view text) {
    for (CliCommand command :
         {CliCommand::serve, CliCommand::probe, CliCommand::discover, CliCommand::cast}) {
        if (commandName(command) == text) {
            return command;
        }
    }
    return std::nullopt;
}

// Digits alone are accepted, so a sign, a blank or a suffix gives no value. Leading zeros pass:
// "00080" gives 80.
std::optional<int> parsePort(std::string_view text) {
    // The limit of five characters keeps std::stoi from throwing: the largest number that gets
    // through is 99999, which fits an int and is then refused by the range check.
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const int value = std::stoi(std::string(text));
    if (value < 1 || value > 65535) {
        return std::nullopt;
    }
    return value;
}

// Applies one option with its value; an error text when the value is unusable.
std::optional<std::string> apply(CliInvocation& invocation, Option option, const std::string& value,
                                 std::string_view spelled) {
    // Builds messages such as: --port needs a port between 1 and 65535: "0".
    const auto bad = [&](std::string_view what) {
        return fmt::format("{} {}: \"{}\"", spelled, what, value);
    };
    switch (option) {
        case Option::help:
            invocation.help = true;
            return std::nullopt;
        case Option::verbose:
            invocation.verbose = true;
            return std::nullopt;
        case Option::version:
            invocation.version = true;
            return std::nullopt;
        case Option::json:
            invocation.json = true;
            return std::nullopt;
        case Option::burnIn:
            invocation.burnIn = true;
            return std::nullopt;
        case Option::noAutoplay:
            invocation.autoplay = false;
            return std::nullopt;
        case Option::port:
            // The field is assigned before the test, so a refused value leaves it empty;
            // parseArguments then returns the error without the invocation.
            invocation.port = parsePort(value);
            if (!invocation.port) {
                return bad("needs a port between 1 and 65535");
            }
            return std::nullopt;
        case Option::timeout:
        // Both options write the same field. They cannot meet on one command line, because
        // allowedFor gives --timeout to discover and --discover-timeout to cast.
        case Option::discoverTimeout: {
            const auto seconds = parseSeconds(value);
            if (!seconds) {
                return bad("needs a positive number of seconds");
            }
            invocation.discoverTimeout = *seconds;
            return std::nullopt;
        }
        case Option::family:
            invocation.family = parseFamily(value);
            if (!invocation.family) {
                return bad("must be googleCast, airPlay or dlna");
            }
            return std::nullopt;
        case Option::to:
        case Option::name:
        case Option::audio:
        case Option::subtitle: {
            // "--to=" or a quoted empty argument reaches this point with an empty value. Refusing
            // it means that a field set here holds at least one character.
            if (value.empty()) {
                return bad("needs a value");
            }
            // subtitle is the fallback of this chain, so another option added to the case labels
            // above needs its own branch, or its value would overwrite the subtitle.
            std::optional<std::string>& field = option == Option::to      ? invocation.to
                                                : option == Option::name  ? invocation.name
                                                : option == Option::audio ? invocation.audio
                                                                          : invocation.subtitle;
            field = value;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Each text from helpText ends with this list, so a row added to the exit status table shows up in
// all of them. Statuses are right-aligned to three columns and names padded to 24, which keeps the
// meanings in one column.
std::string exitStatusHelp() {
    std::string text = "Exit status:\n";
    for (const ExitStatusRow& row : exitStatusTable()) {
        text += fmt::format("  {:>3}  {:<24} {}\n", row.status, row.name, row.meaning);
    }
    return text;
}

}  // namespace

// parseCommand compares against these words, so changing one here also changes what the user has
// to type.
std::string_view commandName(CliCommand command) {
    switch (command) {
        case CliCommand::serve:
            return "serve";
        case CliCommand::probe:
            return "probe";
        case CliCommand::discover:
            return "discover";
        case CliCommand::cast:
            return "cast";
        case CliCommand::none:
            return "";
    }
    return "";
}

// Both sides are lowered before comparing, so "AIRPLAY" and "airplay" are the same. The names come
// from kAllCastProtocolTypes, but the error text in apply lists them by hand and has to follow any
// change.
std::optional<CastProtocolType> parseFamily(std::string_view text) {
    const std::string wanted = asciiLowerCase(text);
    for (CastProtocolType protocol : kAllCastProtocolTypes) {
        if (asciiLowerCase(toString(protocol)) == wanted) {
            return protocol;
        }
    }
    return std::nullopt;
}

std::optional<std::chrono::milliseconds> parseSeconds(std::string_view text) {
    // g_ascii_strtod reads up to a terminating null, which a string_view does not promise.
    const std::string copy(text);
    // The conversion would by itself skip leading blanks and take a sign, "inf" or "nan". Asking
    // for a digit first rules these out, and also ".5", which has to be typed as "0.5".
    if (copy.empty() || !std::isdigit(static_cast<unsigned char>(copy.front()))) {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    // Takes the point as decimal separator in every locale, unlike std::strtod. errno is cleared
    // beforehand so that a nonzero value afterwards stems from this conversion.
    const double value = g_ascii_strtod(copy.c_str(), &end);
    // end has to be at the terminator, so "5s" is refused. Exactly 86400, one day, is still
    // accepted.
    if (errno != 0 || end == nullptr || *end != '\0' || !std::isfinite(value) || value <= 0 ||
        value > 86400) {
        return std::nullopt;
    }
    const auto ms = static_cast<long long>(std::llround(value * 1000));
    // A positive value can still round to nothing: 0.0004 s is 0.4 ms, which rounds to 0 and is
    // refused, while 2.5 s gives 2500 ms.
    if (ms < 1) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(ms);
}

// args must not include the program name, since the first plain word is taken as the command. On
// failure the result holds an error and no invocation; on success the error stays empty.
CliParseResult parseArguments(const std::vector<std::string>& args) {
    CliInvocation invocation;
    std::vector<std::string> positional;
    std::vector<std::pair<const OptionSpec*, std::string>> seen;
    bool optionsEnded = false;

    // The command is the first argument that is not an option.
    for (const std::string& arg : args) {
        // This scan does not know which options take a value. In "--timeout 5 discover" it stops
        // at "5" without a command, and --timeout is then refused; "--timeout=5 discover" works,
        // as does putting the option after the command.
        if (arg == "--") {
            break;
        }
        if (!arg.starts_with("-")) {
            if (const auto command = parseCommand(arg)) {
                invocation.command = *command;
            }
            break;
        }
    }

    CliParseResult result;
    // Set before the first possible failure, so that an error carries the command whenever the
    // scan found one.
    result.command = invocation.command;
    const auto fail = [&](std::string error) {
        result.error = std::move(error);
        return result;
    };

    bool commandSeen = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" counts as a plain word, and so does everything after "--": "probe -- -x.mp4"
        // names the file -x.mp4.
        if (optionsEnded || arg == "-" || !arg.starts_with("-")) {
            if (!commandSeen) {
                commandSeen = true;
                // The scan above has already stored the command; here the word is checked and kept
                // out of the file list.
                if (!parseCommand(arg)) {
                    return fail(fmt::format("unknown command \"{}\"", arg));
                }
                continue;
            }
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string spelled = arg;
        std::optional<std::string> inlineValue;
        // Just long options are split, at the first "=": "--name=a=b" gives the value "a=b", while
        // "-h=1" is looked up whole and is unknown.
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
            spelled = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }
        const OptionSpec* spec = findOption(spelled);
        // An option of another command is reported like a misspelt one, for example "unknown
        // option --port for probe".
        if (spec == nullptr || !allowedFor(spec->option, invocation.command)) {
            if (invocation.command == CliCommand::none) {
                return fail(fmt::format("unknown option {}", spelled));
            }
            return fail(
                fmt::format("unknown option {} for {}", spelled, commandName(invocation.command)));
        }
        std::string value;
        // The next argument is taken whatever it looks like, so "--to --json" makes "--json" the
        // receiver. Advancing i keeps the value from being read again as an option or a file.
        if (spec->takesValue) {
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                return fail(fmt::format("{} needs a value", spelled));
            }
        } else if (inlineValue) {
            return fail(fmt::format("{} takes no value", spelled));
        }
        // Values are not converted until the whole line has been read, so in "serve --port 0
        // --bogus" the unknown option is reported, not the port.
        seen.emplace_back(spec, value);
    }

    // Options apply in the order typed, so the last of a repeated one wins, but an unusable
    // earlier value still fails. This also runs before the help check: "serve --help --port 0" is
    // an error.
    for (const auto& [spec, value] : seen) {
        if (auto error = apply(invocation, spec->option, value, spec->text)) {
            return fail(*error);
        }
    }
    // Leaves before the checks below, so "cast --help" needs neither a FILE nor --to. files stays
    // empty here even when some were typed.
    if (invocation.help || invocation.version) {
        result.invocation = invocation;
        return result;
    }

    switch (invocation.command) {
        // Reached with no arguments at all, or with nothing more than --verbose.
        case CliCommand::none:
            return fail("a command is needed: serve, probe, discover or cast");
        case CliCommand::serve:
        case CliCommand::probe:
            if (positional.size() != 1) {
                return fail(
                    fmt::format("{} takes exactly one FILE", commandName(invocation.command)));
            }
            break;
        case CliCommand::discover:
            if (!positional.empty()) {
                return fail(fmt::format("discover takes no FILE (got \"{}\")", positional[0]));
            }
            break;
        case CliCommand::cast:
            if (positional.empty()) {
                return fail("cast needs at least one FILE");
            }
            if (!invocation.to) {
                return fail("cast needs --to RECEIVER");
            }
            // The reverse is allowed: --family without --name passes.
            if (invocation.name && !invocation.family) {
                return fail("--name names a receiver typed by address and needs --family");
            }
            break;
    }
    invocation.files = std::move(positional);
    result.invocation = std::move(invocation);
    return result;
}

// In each case the adjacent literals are joined into one before the single + appends the exit
// statuses. The defaults are written out by hand: the 8 seconds must match
// CliInvocation::discoverTimeout, and 8089 is not set by the parser, which leaves port empty when
// --port is absent.
std::string helpText(CliCommand command) {
    switch (command) {
        case CliCommand::none:
            return "Usage: pelora-cli COMMAND [OPTIONS]\n"
                   "\n"
                   "Casts local video files to DLNA, Google Cast and AirPlay receivers from the\n"
                   "terminal, with the same engine as the Pelora window.\n"
                   "\n"
                   "Commands:\n"
                   "  serve FILE [--port PORT]      serve one file over HTTP until interrupted\n"
                   "  probe FILE [--json]           what the file holds and how each receiver\n"
                   "                                family would get it\n"
                   "  discover [--timeout S] [--json]\n"
                   "                                list the receivers found on the network\n"
                   "  cast FILE... --to RECEIVER    play files on a receiver\n"
                   "\n"
                   "Options of every command:\n"
                   "  --help       this text, or the command's own (pelora-cli cast --help)\n"
                   "  --verbose    diagnostic lines on standard error\n"
                   "  --version    the version\n"
                   "\n" +
                   exitStatusHelp();
        case CliCommand::serve:
            return "Usage: pelora-cli serve FILE [--port PORT]\n"
                   "\n"
                   "Registers FILE with the media server, prints its URL and serves it (byte\n"
                   "ranges included) until Ctrl-C or SIGTERM.\n"
                   "\n"
                   "  --port PORT  the port to try first (default 8089); a free port is taken\n"
                   "               when it is in use\n"
                   "  --verbose    diagnostic lines on standard error\n"
                   "\n" +
                   exitStatusHelp();
        case CliCommand::probe:
            return "Usage: pelora-cli probe FILE [--json]\n"
                   "\n"
                   "Prints the duration, size, codecs and tracks of FILE, and the streaming mode\n"
                   "(direct play, remux or transcode) each receiver family would get.\n"
                   "\n"
                   "  --json       one JSON object instead of text\n"
                   "  --verbose    diagnostic lines on standard error\n"
                   "\n" +
                   exitStatusHelp();
        case CliCommand::discover:
            return "Usage: pelora-cli discover [--timeout SECONDS] [--json]\n"
                   "\n"
                   "Searches the network by mDNS and SSDP for SECONDS (default 8) and lists the\n"
                   "receivers, one per line: ID, NAME, FAMILY and HOST:PORT separated by tabs.\n"
                   "\n"
                   "  --timeout S  how long to search, in seconds (fractions allowed)\n"
                   "  --json       one JSON array of receivers instead of text\n"
                   "  --verbose    diagnostic lines on standard error\n"
                   "\n" +
                   exitStatusHelp();
        case CliCommand::cast:
            return "Usage: pelora-cli cast FILE... --to RECEIVER [OPTIONS]\n"
                   "\n"
                   "Puts the files into a playlist of their own (the window's playlist is not\n"
                   "touched), casts the first and goes on with the next ones as each finishes.\n"
                   "Prints one line per change of the session.\n"
                   "\n"
                   "RECEIVER is a receiver id or name (as discover lists them; names in any\n"
                   "letter case), or an address, which needs --family.\n"
                   "\n"
                   "  --to RECEIVER           the receiver to cast to\n"
                   "  --family FAMILY         googleCast, airPlay or dlna: RECEIVER is an address\n"
                   "  --name NAME             the name of a receiver given by address\n"
                   "  --audio TRACK           audio track: its id or its position (1, 2, ...)\n"
                   "  --subtitle TRACK|PATH|none\n"
                   "                          subtitle track (id or position), a subtitle file\n"
                   "                          (.srt, .vtt, .ass, .ssa; for the first FILE), or "
                   "none\n"
                   "  --burn-in               draw the subtitles into the picture\n"
                   "  --no-autoplay           stop after the first FILE\n"
                   "  --discover-timeout S    how long to search for RECEIVER (default 8)\n"
                   "  --json                  one JSON object per change instead of text\n"
                   "  --verbose               diagnostic lines on standard error\n"
                   "\n"
                   "--audio, --subtitle TRACK and --burn-in apply to every FILE.\n"
                   "\n"
                   "Keys, when standard input is a terminal:\n"
                   "  space        play / pause\n"
                   "  left, right  seek 10 s back, forward\n"
                   "  up, down     volume up, down\n"
                   "  m            mute / unmute\n"
                   "  n, p         next, previous file\n"
                   "  q            stop and quit\n"
                   "\n" +
                   exitStatusHelp();
    }
    // Reached just for a value outside the enumerators; the result is then an empty text.
    return {};
}

// The leading std::string makes the + operators work, as two string literals cannot be added.
std::string versionText() {
    return std::string("pelora-cli ") + PELORA_VERSION + "\n";
}

}  // namespace pelora::cli
