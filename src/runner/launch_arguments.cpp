/*
 * Normalizes a launch's arguments, then picks the files out of the result.
 */
#include "runner/launch_arguments.h"

namespace pelora {

std::vector<std::string> processLaunchArguments(const std::vector<std::string>& argv,
                                                const FileForArgument& fileFor) {
    std::vector<std::string> processed;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& argument = argv[i];
        if (argument.empty()) {
            continue;
        }
        if (argument.front() == '-') {
            processed.push_back(argument);
            continue;
        }
        auto file = fileFor(argument);
        std::string path = file ? file->get_path() : std::string();
        // A file without a local path, as some URIs are, gives an empty path, so the argument
        // stays as typed.
        processed.push_back(path.empty() ? argument : path);
    }
    return processed;
}

std::vector<std::string> forwardedFiles(const std::vector<std::string>& processed) {
    std::vector<std::string> files;
    for (const auto& argument : processed) {
        // front() needs a non-empty string, which holds for the output of processLaunchArguments.
        if (argument.front() != '-') {
            files.push_back(argument);
        }
    }
    return files;
}

}  // namespace pelora
