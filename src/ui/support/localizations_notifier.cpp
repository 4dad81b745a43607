/*
 * Supplies the text catalogue for the chosen language: build returns the current one and
 * subscribes to the choice, and later choices replace the state.
 */
#include "ui/support/localizations_notifier.h"

#include "features/preferences/application/preferences_providers.h"
#include "l10n/l10n_providers.h"

namespace pelora {

std::shared_ptr<const AppLocalizations> LocalizationsNotifier::build() {
    auto holder = ref().read(catalogueHolderProvider);
    auto choice = ref().read(appLocaleProvider);
    // The notifier stores the subscription, so a strong reference in the listener could keep the
    // notifier alive through itself.
    auto weak = weakSelf<LocalizationsNotifier>();
    languageChoice_ = choice->addListener([weak, holder](const auto&, const auto& chosen) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        auto next = holder->catalogueFor(chosen);
        // The same language keeps the same catalogue: nothing to re-label.
        if (next != self->state()) {
            self->setState(std::move(next));
        }
    });
    return holder->catalogueFor(choice->state());
}

}  // namespace pelora
