/*
 * Publishes the chosen interface language, absent at first and then as read by a load posted to
 * the main loop. An absent choice is stored as a fixed word, so the file tells it apart from a
 * language code.
 */
#include "features/preferences/application/app_locale_notifier.h"

#include <memory>
#include <utility>

#include "core/async/main_loop.h"
#include "l10n/language_codes.h"
#include "l10n/supported_languages.h"

namespace pelora {
namespace {

constexpr std::string_view kFollowSystem = "system";

std::optional<std::string> canonical(const std::optional<std::string>& code) {
    if (!code) {
        return std::nullopt;
    }
    return canonicalLanguageCode(*code);
}

}  // namespace

AppLocaleNotifier::AppLocaleNotifier(PreferenceFile::DirectoryLocator directory)
    : file_("app_locale.txt", std::move(directory)) {}

// Nobody waits in vain when the notifier goes before its load could run.
AppLocaleNotifier::~AppLocaleNotifier() {
    loaded_.complete();
}

std::optional<std::string> AppLocaleNotifier::build() {
    postToLoop([weak = weakSelf<AppLocaleNotifier>()] {
        if (auto self = weak.lock()) {
            self->_load().detach();
        }
    });
    return std::nullopt;
}

Task<void> AppLocaleNotifier::_load() {
    // Keeps the notifier alive across the suspended read.
    auto self = std::static_pointer_cast<AppLocaleNotifier>(shared_from_this());
    const auto saved = co_await file_.read();
    // A saved code that is not selectable matches neither branch and leaves the state as it was.
    if (saved && (saved->empty() || *saved == kFollowSystem)) {
        setState(std::nullopt);
    } else if (saved && isSelectableLanguageCode(*saved)) {
        setState(*saved);
    }
    loaded_.complete();
}

Task<void> AppLocaleNotifier::select(std::optional<std::string> code) {
    std::optional<std::string> next;
    if (code && isSelectableLanguageCode(*code)) {
        next = std::move(code);
    }
    // The comparison uses canonical codes, so another spelling of the current language changes
    // nothing. An unknown code has already become absent, which equals a state that follows the
    // system.
    if (canonical(state()) == canonical(next)) {
        co_return;
    }
    setState(next);
    file_.write(next ? std::string_view(*next) : kFollowSystem);
}

}  // namespace pelora
