#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/open_files_channel.h"
#include "core/async/task.h"

namespace pelora {

// Collects the files the program is asked to open: those of its own launch and those
// later launches forward, cleaned into distinct paths for the files-opened callback.
class ExternalFileOpenService : public std::enable_shared_from_this<ExternalFileOpenService> {
  public:
    using FilesOpened = std::function<Task<void>(std::vector<std::string> paths)>;

    ExternalFileOpenService(std::vector<std::string> initialFiles, FilesOpened filesOpened,
                            OpenFilesChannel& channel);
    ~ExternalFileOpenService();

    // Once: listens to the channel, then hands over the launch's files.
    Task<void> start();
    void dispose();

    Task<void> _handleMethodCall(OpenFilesCall call);

    // Raw values (arguments, URIs, quoted paths) to distinct paths in order of first
    // occurrence: blanks, options and URIs without a local path are left out. Whether
    // a file exists is not checked here.
    static std::vector<std::string> normalizeIncomingFilePaths(
        const std::vector<std::string>& values);

  private:
    const std::vector<std::string> initialFiles_;
    FilesOpened filesOpened_;
    OpenFilesChannel& channel_;
    bool started_ = false;
};

}  // namespace pelora
