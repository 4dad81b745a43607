#pragma once

#include <gdkmm/screen.h>
#include <gtkmm/cssprovider.h>

#include <string>
#include <vector>

#include "core/async/subscription.h"
#include "features/preferences/application/accent_palette_notifier.h"
#include "features/preferences/domain/app_accent_palette.h"

namespace pelora {

// Puts the theme on a screen: one CSS provider at APPLICATION priority built by
// AppTheme::darkFor, GTK's dark variant, and the program's own symbolic icons. A new
// palette replaces the provider (the new one is added before the old one goes), so
// every window restyles at once without a frame in the wrong colours.
class ScreenTheme {
  public:
    static constexpr const char* kIconResourcePath = "/net/quenlo/pelora/icons";

    explicit ScreenTheme(Glib::RefPtr<Gdk::Screen> screen = Gdk::Screen::get_default());
    ~ScreenTheme();
    ScreenTheme(const ScreenTheme&) = delete;
    ScreenTheme& operator=(const ScreenTheme&) = delete;

    void apply(AppAccentPalette palette);

    // Replaces the provider with one built from css (apply uses it with the palette's
    // theme); its parsing errors are recorded.
    void applyStyleSheet(const std::string& css);

    // Applies the holder's palette now and every palette it changes to, for as long
    // as this object lives.
    void follow(AccentPaletteNotifier& palettes);

    // Every CSS parsing error since construction, as "line:column: message".
    const std::vector<std::string>& parsingErrors() const { return parsingErrors_; }

    Glib::RefPtr<Gtk::CssProvider> cssProvider() const { return provider_; }

  private:
    Glib::RefPtr<Gdk::Screen> screen_;
    Glib::RefPtr<Gtk::CssProvider> provider_;
    std::vector<std::string> parsingErrors_;
    Subscription paletteSubscription_;
};

}  // namespace pelora
