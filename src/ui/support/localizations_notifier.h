#pragma once

#include <memory>

#include "core/async/subscription.h"
#include "core/registry/notifier.h"
#include "l10n/app_localizations.h"

namespace pelora {

// The one place screens take their texts from: the catalogue of the language in effect
// (the user's choice, else the system's). It follows the language preference, so a
// component that computes its texts from this entry (see ModelWatch) is labelled again
// when the language changes, without restart.
class LocalizationsNotifier : public Notifier<std::shared_ptr<const AppLocalizations>> {
  protected:
    std::shared_ptr<const AppLocalizations> build() override;

  private:
    Subscription languageChoice_;
};

}  // namespace pelora
