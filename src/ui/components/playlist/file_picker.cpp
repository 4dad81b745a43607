/*
 * Shows the platform's file chooser and turns its response signal into a task that yields the
 * chosen local paths. Cancelling or closing the dialog yields an empty list, not an error.
 */
#include "ui/components/playlist/file_picker.h"

#include "core/async/completer.h"

namespace pelora {

Task<std::vector<std::string>> pickLocalFiles(Gtk::Window* parent, FilePickRequest request) {
    auto dialog =
        parent != nullptr
            ? Gtk::FileChooserNative::create(request.title, *parent, Gtk::FILE_CHOOSER_ACTION_OPEN)
            : Gtk::FileChooserNative::create(request.title, Gtk::FILE_CHOOSER_ACTION_OPEN);
    dialog->set_select_multiple(request.multiple);
    dialog->set_modal(true);
    auto filter = Gtk::FileFilter::create();
    filter->set_name(request.filterName);
    for (const auto& pattern : request.patterns) {
        filter->add_pattern(pattern);
    }
    dialog->add_filter(filter);

    Completer<std::vector<std::string>> chosen;
    // A raw pointer, because a counted reference inside the dialog's own handler would keep the
    // dialog alive for good. The coroutine holds it until the wait is over.
    Gtk::FileChooserNative* raw = dialog.get();
    dialog->signal_response().connect([raw, chosen](int response) mutable {
        std::vector<std::string> paths;
        if (response == Gtk::RESPONSE_ACCEPT) {
            for (const auto& file : raw->get_files()) {
                // Files without a local path, such as some remote ones, are left out.
                if (auto path = file->get_path(); !path.empty()) {
                    paths.push_back(std::move(path));
                }
            }
        }
        chosen.complete(std::move(paths));
    });
    dialog->show();
    auto paths = co_await chosen.wait();
    dialog->hide();
    co_return paths;
}

}  // namespace pelora
