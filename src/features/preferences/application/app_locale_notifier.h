#pragma once

#include <optional>
#include <string>

#include "core/async/completer.h"
#include "core/async/task.h"
#include "core/registry/notifier.h"
#include "features/preferences/data/preference_file.h"

namespace pelora {

// The interface language the user chose: one of the selectable language codes, or
// absent to follow the system language. Starts absent, then takes the saved choice
// from "app_locale.txt" ("system" when following the system); the file is written only
// when the user picks another language.
class AppLocaleNotifier : public Notifier<std::optional<std::string>> {
  public:
    explicit AppLocaleNotifier(
        PreferenceFile::DirectoryLocator directory = PreferenceFile::applicationSupport());
    ~AppLocaleNotifier() override;

    // Completes once the saved choice has been applied, or found missing or unusable.
    Task<void> loaded() const { return loaded_.future(); }

    // An absent or unknown code means following the system. Choosing the language
    // already in effect changes and writes nothing.
    Task<void> select(std::optional<std::string> code);

  protected:
    std::optional<std::string> build() override;

  private:
    Task<void> _load();

    PreferenceFile file_;
    Completer<void> loaded_;
};

}  // namespace pelora
