/*
 * Publishes the accent palette: the default at once, then the saved choice when a load posted to
 * the main loop has read the file. A selection changes the state before it writes the file.
 */
#include "features/preferences/application/accent_palette_notifier.h"

#include <memory>
#include <utility>

#include "core/async/main_loop.h"

namespace pelora {

AccentPaletteNotifier::AccentPaletteNotifier(PreferenceFile::DirectoryLocator directory)
    : file_("accent_palette.txt", std::move(directory)) {}

// Nobody waits in vain when the notifier goes before its load could run.
AccentPaletteNotifier::~AccentPaletteNotifier() {
    loaded_.complete();
}

AppAccentPalette AccentPaletteNotifier::build() {
    // The weak reference keeps a queued load from prolonging the notifier's life or running after
    // it is gone.
    postToLoop([weak = weakSelf<AccentPaletteNotifier>()] {
        if (auto self = weak.lock()) {
            self->_load().detach();
        }
    });
    return kDefaultAccentPalette;
}

Task<void> AccentPaletteNotifier::_load() {
    // Holds the notifier alive while the read is suspended.
    auto self = std::static_pointer_cast<AccentPaletteNotifier>(shared_from_this());
    const auto saved = co_await file_.read();
    if (saved && !saved->empty()) {
        setState(accentPaletteFromId(*saved));
    }
    loaded_.complete();
}

Task<void> AccentPaletteNotifier::select(AppAccentPalette palette) {
    if (palette == state()) {
        co_return;
    }
    setState(palette);
    file_.write(paletteId(palette));
}

}  // namespace pelora
