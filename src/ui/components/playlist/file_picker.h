#pragma once

#include <gtkmm.h>

#include <string>
#include <vector>

#include "core/async/task.h"

namespace pelora {

struct FilePickRequest {
    std::string title;
    std::string filterName;
    std::vector<std::string> patterns;  // file name patterns the dialog offers
    bool multiple = false;
};

// Opens the desktop's open-file dialog (its portal where there is one, else GTK's own)
// next to `parent`; yields the local paths chosen, in order, and nothing when it was
// cancelled. Chosen items without a local path are left out.
Task<std::vector<std::string>> pickLocalFiles(Gtk::Window* parent, FilePickRequest request);

}  // namespace pelora
