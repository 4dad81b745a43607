#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/async/completer.h"
#include "core/async/gobject_ptr.h"
#include "core/async/task.h"

namespace pelora {

// A program run as a child process (through GSubprocess when started). The child gets its own
// process group, so signals reach anything it starts, and it is killed by the kernel when this
// process dies, so a crash or a SIGKILL never leaves it running on.
class ChildProcess {
  public:
    struct Output {
        int exitCode = 0;  // or minus the number of the signal that ended it
        std::string standardOutput;
        std::string standardError;
    };
    using Environment = std::vector<std::pair<std::string, std::string>>;

    // Starts argv with piped standard streams. Raises FileError when it cannot be started.
    static std::shared_ptr<ChildProcess> start(const std::vector<std::string>& argv,
                                               const Environment& environment = {});

    // Runs argv to its end, standard input from /dev/null, and collects its output. Past
    // the limit the child's process group is killed and TimeoutError raised; the child is
    // reaped either way. It is started without copying this process (vfork-like), so a
    // large process starts it as fast as a small one. Raises FileError when it cannot be
    // started.
    static Task<Output> run(std::vector<std::string> argv, std::chrono::milliseconds limit,
                            Environment environment = {});

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    int pid() const { return pid_; }
    bool hasExited() const { return exit_.isCompleted(); }
    // Its exit code, or minus the number of the signal that ended it.
    Task<int> exitCode() const { return exit_.future(); }
    // Sends sig to the child's process group; nothing once the child has exited.
    void signal(int sig) const;
    // Calls onLine with every line (ended by \n, \r or \r\n) the child writes to its
    // error output, as valid UTF-8, until that output closes.
    void readErrorLines(std::function<void(std::string)> onLine);

  private:
    explicit ChildProcess(GObjectPtr<GSubprocess> process);
    static Task<void> watchExit(GObjectPtr<GSubprocess> process, Completer<int> exit);
    static Task<void> readLines(GObjectPtr<GDataInputStream> input,
                                std::function<void(std::string)> onLine);

    GObjectPtr<GSubprocess> process_;
    int pid_ = 0;
    Completer<int> exit_;
};

}  // namespace pelora
