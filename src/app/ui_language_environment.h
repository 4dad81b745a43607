#pragma once

#include <string>

namespace pelora {

// What GTK needs to follow a language chosen while running: its own texts (dialog
// buttons, the file chooser) come from gettext, which reads LANGUAGE again only when
// told that the catalogues changed; the layout direction does not follow by itself.
// Widgets take the new direction on their next frame.
void applyUiLanguageEnvironment(const std::string& languageCode, bool rightToLeft);

}  // namespace pelora
