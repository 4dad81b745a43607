#pragma once

#include <string>

namespace pelora::testing {

// A fresh directory under the system temporary directory, deleted with its content
// when the object goes away.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string join(const std::string& name) const { return path_ + "/" + name; }

    // Writes a small file, creating nothing but the file itself.
    void writeFile(const std::string& name, const std::string& content = "x") const;

  private:
    std::string path_;
};

}  // namespace pelora::testing
