#pragma once

#include <memory>
#include <optional>
#include <string>

#include "l10n/app_localizations.h"

namespace pelora {

// The catalogue in effect for the application frame. The frame asks it again whenever
// the language choice changes; a choice that resolves to another language replaces the
// catalogue at once, while the same language keeps the same catalogue object.
class CatalogueHolder {
  public:
    // systemLocale: the system's messages locale, absent when it has none.
    explicit CatalogueHolder(std::optional<std::string> systemLocale);

    // The catalogue for the chosen language code, absent to follow the system.
    std::shared_ptr<const AppLocalizations> catalogueFor(const std::optional<std::string>& chosen);

    const std::optional<std::string>& systemLocale() const { return systemLocale_; }

  private:
    std::optional<std::string> systemLocale_;
    std::shared_ptr<const AppLocalizations> current_;
};

}  // namespace pelora
