#pragma once

#include "core/async/completer.h"
#include "core/async/task.h"
#include "core/registry/notifier.h"
#include "features/preferences/data/preference_file.h"
#include "features/preferences/domain/app_accent_palette.h"

namespace pelora {

// The accent palette in effect. Starts as amber, then takes the saved choice from
// "accent_palette.txt"; the file is written only when the user picks another palette.
class AccentPaletteNotifier : public Notifier<AppAccentPalette> {
  public:
    explicit AccentPaletteNotifier(
        PreferenceFile::DirectoryLocator directory = PreferenceFile::applicationSupport());
    ~AccentPaletteNotifier() override;

    // Completes once the saved choice has been applied, or found missing or unusable.
    Task<void> loaded() const { return loaded_.future(); }

    // Switches to palette and saves it; a failed save keeps the choice for this run.
    Task<void> select(AppAccentPalette palette);

  protected:
    AppAccentPalette build() override;

  private:
    Task<void> _load();

    PreferenceFile file_;
    Completer<void> loaded_;
};

}  // namespace pelora
