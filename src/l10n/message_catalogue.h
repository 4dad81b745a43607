#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "l10n/message_key.h"

namespace pelora {

// The texts of one language, checked against the key list: every key has a non-empty
// text, no unknown key is present, and each text names exactly the placeholder its key
// declares ("{count}"), or none. A translator's mistake is caught when the catalogue is
// loaded, not when a screen shows the text.
class MessageCatalogue {
  public:
    // Parses a catalogue file: a JSON object mapping each key name to its text. Throws
    // FormatError naming the source and the fault when the file does not pass the checks.
    static MessageCatalogue parse(std::string_view json, std::string_view source);

    // The catalogue compiled into the program for a language code ("fr"). Throws an
    // AppError when none is bundled for that code, FormatError when it is malformed.
    static MessageCatalogue bundled(std::string_view languageCode);

    const std::string& text(MessageKey key) const;

    // The key's text with its placeholder replaced by value, inserted unchanged.
    std::string format(MessageKey key, std::string_view value) const;

  private:
    explicit MessageCatalogue(std::vector<std::string> texts) : texts_(std::move(texts)) {}

    std::vector<std::string> texts_;  // indexed by MessageKey
};

}  // namespace pelora
