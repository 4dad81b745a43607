#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/cli_arguments.h"
#include "cli/cli_commands.h"
#include "cli/cli_exit_status.h"
#include "cli/cli_messages.h"
#include "cli/cli_runtime.h"

extern "C" {
// Sanitizer defaults for the sanitizer build (unused otherwise): GCC 12's leak checker
// crashes walking the thread-local storage of modules that GIO loads (the TLS backend)
// unless __tls_get_addr is left alone.
const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}
}

namespace {

using namespace pelora::cli;

CliRuntime::Command commandFor(CliCommand command) {
    switch (command) {
        case CliCommand::serve:
            return serveCommand;
        case CliCommand::probe:
            return probeCommand;
        case CliCommand::discover:
            return discoverCommand;
        case CliCommand::cast:
            return castCommand;
        case CliCommand::none:
            break;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    // A closed standard output is noticed as a failed write, not as a fatal signal.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const CliParseResult parsed = parseArguments(args);
    if (!parsed.invocation) {
        printError(parsed.error);
        const std::string name(commandName(parsed.command));
        std::fprintf(stderr, "Try \"pelora-cli %s%s--help\".\n", name.c_str(),
                     name.empty() ? "" : " ");
        return toInt(ExitStatus::usage);
    }
    const CliInvocation& invocation = *parsed.invocation;
    if (invocation.version) {
        std::fputs(versionText().c_str(), stdout);
        return 0;
    }
    if (invocation.help) {
        std::fputs(helpText(invocation.command).c_str(), stdout);
        return 0;
    }
    try {
        CliRuntime runtime(invocation);
        return runtime.run(commandFor(invocation.command));
    } catch (const std::exception& failure) {
        printError(failure.what());
        return toInt(ExitStatus::failure);
    }
}
