/*
 * Works out where the running program's shared files and legal pages are. The executable's path,
 * read from /proc/self/exe, leads to the share directory. The legal address is then the configured
 * one, else the legal directory in that share directory if it exists, else the fallback, which is
 * not checked for existence. The overload without arguments supplies the build macros and the path
 * found at run time.
 */
#include "core/storage/installed_files.h"

#include <glib.h>
#include <sys/stat.h>

#ifndef PELORA_LEGAL_BASE_URL
#define PELORA_LEGAL_BASE_URL ""
#endif
#ifndef PELORA_INSTALL_DATADIR
#define PELORA_INSTALL_DATADIR "/usr/local/share"
#endif

namespace pelora {
namespace {

constexpr std::string_view kLegalSubdirectory = "/pelora/legal";

bool isDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string fileUrl(const std::string& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    // The conversion escapes special characters but yields null for a path that is not absolute;
    // the path is then appended unescaped.
    std::string url = uri ? uri : "file://" + path;
    g_free(uri);
    return url;
}

std::string parentOf(const std::string& path) {
    gchar* parent = g_path_get_dirname(path.c_str());
    std::string result(parent);
    g_free(parent);
    return result;
}

}  // namespace

std::string shareDirectoryFor(std::string_view executablePath) {
    const std::string binDirectory = parentOf(std::string(executablePath));
    const std::string prefix = parentOf(binDirectory);
    // "/opt/app/bin/x" gives "/opt/app/share". For "/bin/x" the prefix is "/" itself, and plain
    // joining would give "//share".
    return prefix == "/" ? "/share" : prefix + "/share";
}

std::optional<std::string> installedShareDirectory() {
    gchar* target = g_file_read_link("/proc/self/exe", nullptr);
    if (target == nullptr) {
        return std::nullopt;
    }
    std::string share = shareDirectoryFor(target);
    g_free(target);
    return share;
}

std::string legalPagesBaseUrl(std::string_view configuredBaseUrl,
                              const std::optional<std::string>& shareDirectory,
                              std::string_view fallbackShareDirectory) {
    std::string configured(configuredBaseUrl);
    // A setting made only of slashes ends up empty and so counts as not given.
    while (!configured.empty() && configured.back() == '/') {
        configured.pop_back();
    }
    if (!configured.empty()) {
        return configured;
    }
    if (shareDirectory) {
        const std::string besideProgram = *shareDirectory + std::string(kLegalSubdirectory);
        if (isDirectory(besideProgram)) {
            return fileUrl(besideProgram);
        }
    }
    return fileUrl(std::string(fallbackShareDirectory) + std::string(kLegalSubdirectory));
}

std::string legalPagesBaseUrl() {
    return legalPagesBaseUrl(PELORA_LEGAL_BASE_URL, installedShareDirectory(),
                             PELORA_INSTALL_DATADIR);
}

}  // namespace pelora
