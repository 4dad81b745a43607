/*
 * Creates a uniquely named temporary directory on construction, and on destruction restores owner
 * rights through the tree before deleting it.
 */
#include "support/scratch_dir.h"

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "core/utils/glib_string.h"

namespace pelora::testing {

ScratchDir::ScratchDir() {
    GError* error = nullptr;
    gchar* dir = g_dir_make_tmp("pelora-test-XXXXXX", &error);
    if (dir == nullptr) {
        std::string message = error->message;
        // The text belongs to the error, so it is copied before the error is freed.
        g_error_free(error);
        throw std::runtime_error(message);
    }
    path_ = takeGlibString(dir);
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // Tests may leave read-only directories behind; give them back their rights first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // The iterator enters a directory on the next increment, so the rights must be back by
        // then. Links are skipped, as changing their permissions would change the target's,
        // perhaps outside this tree.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    std::filesystem::remove_all(path_, ignored);
}

void ScratchDir::writeFile(const std::string& name, const std::string& content) const {
    std::ofstream out(join(name), std::ios::binary);
    out << content;
}

}  // namespace pelora::testing
