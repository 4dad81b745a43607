#pragma once

#include <string>
#include <string_view>

#include "l10n/message_catalogue.h"
#include "l10n/message_key.h"

namespace pelora {

// Every text the screens show, in one language. Each catalogue key is a member: a
// method without parameter for a fixed text (advancedInfo()), a method taking the
// parameter for a text with one (videosAddedMany(12)). An integer is inserted as
// plain decimal digits, a text unchanged. One subclass per language
// (AppLocalizationsFr, ...); obtain them through lookupAppLocalizations.
class AppLocalizations {
  public:
    virtual ~AppLocalizations() = default;
    AppLocalizations(const AppLocalizations&) = delete;
    AppLocalizations& operator=(const AppLocalizations&) = delete;

    // The language code of these texts ("fr").
    const std::string& languageCode() const { return languageCode_; }
    // True when the language is written from right to left (Arabic).
    bool isRightToLeft() const;

    // Access by key, for code that walks the whole catalogue.
    const MessageCatalogue& catalogue() const { return catalogue_; }

#define PELORA_MEMBER_PLAIN(key)                 \
    std::string key() const {                    \
        return catalogue_.text(MessageKey::key); \
    }
#define PELORA_MEMBER_WITH_PARAMETER(key, parameter, type) \
    std::string key(type parameter) const {                \
        return insert(MessageKey::key, parameter);         \
    }
    PELORA_MESSAGES(PELORA_MEMBER_PLAIN, PELORA_MEMBER_WITH_PARAMETER)
#undef PELORA_MEMBER_PLAIN
#undef PELORA_MEMBER_WITH_PARAMETER

  protected:
    // Loads the catalogue bundled for languageCode.
    explicit AppLocalizations(std::string languageCode);

  private:
    std::string insert(MessageKey key, int value) const;
    std::string insert(MessageKey key, std::string_view value) const;

    std::string languageCode_;
    MessageCatalogue catalogue_;
};

}  // namespace pelora
