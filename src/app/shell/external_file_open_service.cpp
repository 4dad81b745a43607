/*
 * Turns raw open requests into clean paths and passes them to one callback. start() takes the
 * launch's arguments together with the channel's initial list, while _handleMethodCall() takes
 * what arrives later. Both go through normalizeIncomingFilePaths(), and the callback is not called
 * for an empty result. Duplicates are dropped within one batch, not between batches.
 */
#include "app/shell/external_file_open_service.h"

#include <glib.h>

#include <algorithm>
#include <optional>
#include <unordered_set>

namespace pelora {
namespace {

std::string trimmed(std::string_view value) {
    const auto isSpace = [](unsigned char c) { return g_ascii_isspace(c); };
    auto begin = std::find_if_not(value.begin(), value.end(), isSpace);
    // The backward search stops at begin, so a blank value gives an empty range rather than
    // crossing it.
    auto end =
        std::find_if_not(value.rbegin(), std::string_view::reverse_iterator(begin), isSpace).base();
    return std::string(begin, end);
}

bool isQuotedWith(const std::string& value, char quote) {
    // The length check keeps a lone quote from counting as both ends, and keeps size() - 2 from
    // wrapping in the caller.
    return value.size() >= 2 && value.front() == quote && value.back() == quote;
}

// The local path of a file URI, percent-escapes decoded; absent for a URI that does not
// parse or has a host, a query or a fragment (none of those names a local file).
std::optional<std::string> localPathOf(const std::string& uriText) {
    GUri* uri = g_uri_parse(uriText.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr) {
        return std::nullopt;
    }
    const char* host = g_uri_get_host(uri);
    std::optional<std::string> path;
    if ((host == nullptr || *host == '\0') && g_uri_get_query(uri) == nullptr &&
        g_uri_get_fragment(uri) == nullptr && *g_uri_get_path(uri) != '\0') {
        path = g_uri_get_path(uri);
    }
    g_uri_unref(uri);
    return path;
}

}  // namespace

ExternalFileOpenService::ExternalFileOpenService(std::vector<std::string> initialFiles,
                                                 FilesOpened filesOpened, OpenFilesChannel& channel)
    : initialFiles_(std::move(initialFiles)),
      filesOpened_(std::move(filesOpened)),
      channel_(channel) {}

ExternalFileOpenService::~ExternalFileOpenService() {
    dispose();
}

Task<void> ExternalFileOpenService::start() {
    if (started_) {
        co_return;
    }
    started_ = true;
    auto self = shared_from_this();
    std::weak_ptr<ExternalFileOpenService> weak = self;
    // The handler is set before the wait below, so files forwarded during that wait find a
    // listener.
    channel_.setHandler([weak](OpenFilesCall call) -> Task<void> {
        if (auto service = weak.lock()) {
            co_await service->_handleMethodCall(std::move(call));
        }
    });
    // The launch's arguments go first, which puts them ahead of the channel's files in the result.
    std::vector<std::string> values = initialFiles_;
    try {
        if (auto answered = co_await channel_.getInitialFiles()) {
            values.insert(values.end(), answered->begin(), answered->end());
        }
    } catch (...) {
        // No answer from the runner: no files of its own.
    }
    auto paths = normalizeIncomingFilePaths(values);
    if (!paths.empty()) {
        co_await filesOpened_(std::move(paths));
    }
}

void ExternalFileOpenService::dispose() {
    if (!started_) {
        return;
    }
    started_ = false;
    // Reached only after start(), so a service that was not started leaves the channel's handler
    // as it is.
    channel_.setHandler(nullptr);
}

Task<void> ExternalFileOpenService::_handleMethodCall(OpenFilesCall call) {
    auto self = shared_from_this();
    if (call.method != "onFilesOpened" || !call.listArgument) {
        co_return;
    }
    std::vector<std::string> values;
    for (const auto& element : *call.listArgument) {
        if (element) {
            values.push_back(*element);
        }
    }
    auto paths = normalizeIncomingFilePaths(values);
    if (!paths.empty()) {
        co_await filesOpened_(std::move(paths));
    }
}

std::vector<std::string> ExternalFileOpenService::normalizeIncomingFilePaths(
    const std::vector<std::string>& values) {
    std::vector<std::string> paths;
    std::unordered_set<std::string> seen;
    for (const auto& raw : values) {
        std::string value = trimmed(raw);
        if (value.empty()) {
            continue;
        }
        if (isQuotedWith(value, '"') || isQuotedWith(value, '\'')) {
            value = trimmed(std::string_view(value).substr(1, value.size() - 2));
            if (value.empty()) {
                continue;
            }
        }
        // Tested after the quotes are gone, so a quoted option is dropped too. A file whose name
        // begins with a dash gets through with a directory in front, as in "./-a.mkv".
        if (value.front() == '-') {
            continue;
        }
        if (g_ascii_strncasecmp(value.c_str(), "file://", 7) == 0) {
            auto path = localPathOf(value);
            if (!path) {
                continue;
            }
            value = std::move(*path);
        }
        if (seen.insert(value).second) {
            paths.push_back(std::move(value));
        }
    }
    return paths;
}

}  // namespace pelora
