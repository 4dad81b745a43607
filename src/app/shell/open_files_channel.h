#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/async/task.h"

namespace pelora {

// A call from the runner: the method's name and, when the argument is a list, its
// elements (absent for the elements that are not strings).
struct OpenFilesCall {
    std::string method;
    std::optional<std::vector<std::optional<std::string>>> listArgument;
};

// The runner's open-files channel: later launches hand their files to the running
// program through "onFilesOpened"; "getInitialFiles" answers the runner's own list.
class OpenFilesChannel {
  public:
    using Handler = std::function<Task<void>(OpenFilesCall call)>;

    virtual ~OpenFilesChannel() = default;

    // An empty handler removes it.
    virtual void setHandler(Handler handler) = 0;
    // Absent when the runner has no answer.
    virtual Task<std::optional<std::vector<std::string>>> getInitialFiles() = 0;
};

// The runner's end, in the same process: the first launch's files travel as the
// application's arguments, so the initial list is always empty.
class InProcessOpenFilesChannel : public OpenFilesChannel {
  public:
    void setHandler(Handler handler) override { handler_ = std::move(handler); }
    Task<std::optional<std::vector<std::string>>> getInitialFiles() override {
        co_return std::vector<std::string>{};
    }

    // A later launch's kept paths; dropped when nobody listens.
    void filesOpened(const std::vector<std::string>& paths) {
        if (handler_) {
            std::vector<std::optional<std::string>> list(paths.begin(), paths.end());
            handler_(OpenFilesCall{"onFilesOpened", std::move(list)}).detach();
        }
    }

  private:
    Handler handler_;
};

}  // namespace pelora
