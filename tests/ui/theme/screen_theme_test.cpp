/*
 * Checks the theme against live GTK widgets: that the sheet of each palette parses, that a palette
 * change reaches widgets already on screen, and that icons and application images come from the
 * embedded resources. Colours are compared as text, with rgb() bringing palette values and GTK
 * colours to the form that styleColour returns. ScreenTheme is either told a palette with apply()
 * or bound to the palette notifier with follow(), and parsingErrors() reports what GTK rejected.
 * The last test makes no colour checks but saves screenshots of sample widgets.
 */
#include "ui/theme/screen_theme.h"

#include <gdkmm/pixbuf.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/progressbar.h>
#include <gtkmm/scale.h>
#include <gtkmm/settings.h>
#include <gtkmm/switch.h>
#include <gtkmm/togglebutton.h>
#include <gtkmm/window.h>

#include <memory>
#include <string>

#include "core/async/main_loop.h"
#include "core/registry/registry.h"
#include "features/preferences/application/preferences_providers.h"
#include "support/scratch_dir.h"
#include "support/ui/ui_testing.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"

namespace pelora {
namespace {

using testing::styleColour;

// A palette colour the way GTK prints a resolved style colour.
std::string rgb(Argb colour) {
    // The top byte, alpha, is dropped: 0xFFF59E0B gives "rgb(245,158,11)".
    return "rgb(" + std::to_string((colour >> 16) & 0xFF) + "," +
           std::to_string((colour >> 8) & 0xFF) + "," + std::to_string(colour & 0xFF) + ")";
}

// GTK channels have 16 bits and the palette 8, so each keeps its high byte, 0xF5F5 becoming 0xF5,
// before being packed for the overload above.
std::string rgb(const Gdk::RGBA& colour) {
    return rgb(static_cast<Argb>((colour.get_red_u() >> 8) << 16 |
                                 (colour.get_green_u() >> 8) << 8 | colour.get_blue_u() >> 8));
}

using ScreenThemeTest = testing::UiTest;

TEST_F(ScreenThemeTest, EveryPaletteParsesWithoutAnyError) {
    ScreenTheme theme;
    for (const auto palette : kAllAccentPalettes) {
        SCOPED_TRACE(std::string(paletteId(palette)));
        theme.apply(palette);
        EXPECT_EQ(theme.parsingErrors(), std::vector<std::string>{});
        // An empty sheet would parse without errors too, so a rule known to belong in it is looked
        // for.
        EXPECT_NE(AppTheme::darkFor(palette).find("button.filled"), std::string::npos);
    }
    EXPECT_TRUE(Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme());

    // The check above can fail: a faulty sheet is reported with its place.
    theme.applyStyleSheet("label {\n  colour: @accent;\n}\n");
    ASSERT_EQ(theme.parsingErrors().size(), 1u);
    EXPECT_EQ(theme.parsingErrors()[0].rfind("2:3: ", 0), 0u) << theme.parsingErrors()[0];
}

TEST_F(ScreenThemeTest, APaletteChangeRecoloursTheWindowAtOnceAndDropsTheOldProvider) {
    testing::ScratchDir preferences;
    // The palette choice is kept under the scratch directory rather than in real preferences. The
    // directory is captured by reference and declared before the registry, so it outlives it.
    Registry registry({accentPaletteProvider.overrideWith([&preferences](Ref) {
        return std::make_shared<AccentPaletteNotifier>(
            [path = preferences.path()]() -> std::optional<std::string> { return path; });
    })});
    auto palettes = registry.read(accentPaletteProvider);
    // Nothing is stored in the fresh directory, so loading leaves the default palette, which the
    // first expectations take to be amber.
    runUntilComplete(palettes->loaded());

    Gtk::Window window;
    Gtk::Box box(Gtk::ORIENTATION_VERTICAL);
    Gtk::Label highlight("Pelora");
    highlight.get_style_context()->add_class("accent");
    Gtk::Button filled("Cast");
    filled.get_style_context()->add_class("filled");
    box.add(highlight);
    box.add(filled);
    window.add(box);
    window.show_all();

    ScreenTheme theme;
    // No apply() is called in this test: follow() must take up the current palette itself and then
    // react to later selections.
    theme.follow(*palettes);
    // Without a property name styleColour gives the text colour, so the filled button is checked
    // twice, for its background and for the text on it.
    EXPECT_EQ(styleColour(highlight), rgb(paletteAccent(AppAccentPalette::amber)));
    EXPECT_EQ(styleColour(filled, "background-color"), rgb(paletteAccent(AppAccentPalette::amber)));
    EXPECT_EQ(styleColour(filled), rgb(paletteOnAccent(AppAccentPalette::amber)));
    EXPECT_EQ(rgb(AppTheme::accentOf(highlight)), rgb(paletteAccent(AppAccentPalette::amber)));

    // Holding a reference keeps the old provider alive after the change, so that its count can be
    // inspected.
    const auto amberProvider = theme.cssProvider();
    // Only the notifier is told about mint; the theme and the widgets are not touched directly.
    runUntilComplete(palettes->select(AppAccentPalette::mint));
    EXPECT_EQ(styleColour(highlight), rgb(paletteAccent(AppAccentPalette::mint)));
    EXPECT_EQ(styleColour(filled, "background-color"), rgb(paletteAccent(AppAccentPalette::mint)));
    EXPECT_EQ(styleColour(filled), rgb(paletteOnAccent(AppAccentPalette::mint)));
    // The screen let go of the amber sheet: only this test still holds it.
    EXPECT_EQ(G_OBJECT(amberProvider->gobj())->ref_count, 1u);
    EXPECT_TRUE(theme.parsingErrors().empty());
}

TEST_F(ScreenThemeTest, EveryIconNameFindsTheProgramsOwnDrawingWhateverTheIconTheme) {
    ScreenTheme theme;
    auto settings = Gtk::Settings::get_default();
    // A copy, not a view of the setting: the loop changes the property while still using this
    // text, and the end of the test restores it.
    const Glib::ustring desktopTheme = settings->property_gtk_icon_theme_name();
    auto icons = Gtk::IconTheme::get_default();
    // The desktop's theme, and one with none of the standard icons.
    for (const char* iconTheme : {desktopTheme.c_str(), "hicolor"}) {
        settings->property_gtk_icon_theme_name() = iconTheme;
        for (const auto name : AppIcons::all) {
            SCOPED_TRACE(std::string(iconTheme) + " " + std::string(name));
            // Built from pointer and length, so the name needs no terminating zero. The length
            // counts characters, which equals bytes for ASCII names.
            const auto info = icons->lookup_icon(Glib::ustring(name.data(), name.size()), 16,
                                                 Gtk::IconLookupFlags(0));
            ASSERT_TRUE(info);
            // For an icon found in a resource the file name is its resource path, so this prefix
            // tells the embedded drawing from one in a theme directory on disk.
            EXPECT_EQ(info.get_filename().rfind(ScreenTheme::kIconResourcePath, 0), 0u)
                << info.get_filename();
            // Starts as false, so a true value below can only come from the call. It means the
            // icon was recoloured with the given foreground rather than loaded as a fixed picture.
            bool wasSymbolic = false;
            EXPECT_TRUE(info.load_symbolic(Gdk::RGBA("#f8fafc"), Gdk::RGBA(), Gdk::RGBA(),
                                           Gdk::RGBA(), wasSymbolic));
            EXPECT_TRUE(wasSymbolic);
        }
    }
    // The settings object is shared by the whole process, so later tests would otherwise keep the
    // last theme of the loop.
    settings->property_gtk_icon_theme_name() = desktopTheme;
}

TEST_F(ScreenThemeTest, TheApplicationIconIsEmbeddedAtTheSizesTheWindowTrayAndMenuUse) {
    const struct {
        const char* resource;
        int size;
    } icons[] = {
        {"/net/quenlo/pelora/assets/icons/app_icon.png", 256},
        {"/net/quenlo/pelora/assets/icons/tray_icon.png", 64},
        {"/net/quenlo/pelora/assets/icons/play_store_512.png", 512},
    };
    for (const auto& icon : icons) {
        SCOPED_TRACE(icon.resource);
        // A missing resource throws instead of returning null, which GoogleTest reports as a
        // failure under the traced path.
        const auto pixbuf = Gdk::Pixbuf::create_from_resource(icon.resource);
        EXPECT_EQ(pixbuf->get_width(), icon.size);
        EXPECT_EQ(pixbuf->get_height(), icon.size);
        EXPECT_TRUE(pixbuf->get_has_alpha());
    }
}

// A sample of themed widgets per palette, written to <build>/screenshots for people to
// look at.
TEST_F(ScreenThemeTest, WritesASampleOfTheThemedWidgets) {
    ScreenTheme theme;
    for (const auto palette : {AppAccentPalette::amber, AppAccentPalette::violet}) {
        theme.apply(palette);
        // Declared before its contents and therefore destroyed after them, so each child leaves
        // its container while that still exists. Every palette gets a fresh window.
        Gtk::Window window;
        window.set_default_size(420, 300);
        Gtk::Box page(Gtk::ORIENTATION_VERTICAL, 12);
        page.set_border_width(16);
        Gtk::Box row(Gtk::ORIENTATION_HORIZONTAL, 8);
        Gtk::Button filled("Play");
        filled.get_style_context()->add_class("filled");
        Gtk::Button outlined("Add");
        outlined.get_style_context()->add_class("outlined");
        Gtk::ToggleButton chip("Auto-next");
        chip.get_style_context()->add_class("chip");
        // Active, so the picture shows the checked look of a chip.
        chip.set_active(true);
        Gtk::Label caption("Caption text");
        caption.get_style_context()->add_class("caption");
        row.add(filled);
        row.add(outlined);
        row.add(chip);
        row.add(caption);
        Gtk::Scale slider(Gtk::ORIENTATION_HORIZONTAL);
        slider.set_range(0, 100);
        slider.set_value(40);
        slider.set_draw_value(false);
        Gtk::Box toggles(Gtk::ORIENTATION_HORIZONTAL, 8);
        Gtk::Switch on;
        on.set_active(true);
        Gtk::ProgressBar progress;
        progress.set_fraction(0.6);
        progress.set_hexpand(true);
        progress.set_valign(Gtk::ALIGN_CENTER);
        toggles.add(on);
        toggles.add(progress);
        Gtk::Box iconRow(Gtk::ORIENTATION_HORIZONTAL, 10);
        // add() does not take ownership of these images, so the vector keeps them alive until the
        // screenshot is taken.
        std::vector<std::unique_ptr<Gtk::Image>> images;
        for (const auto name : AppIcons::all) {
            // Sixteen icons are enough for a sample and bound the width of the row.
            if (images.size() == 16) {
                break;
            }
            images.push_back(std::make_unique<Gtk::Image>());
            images.back()->set_from_icon_name(Glib::ustring(name.data(), name.size()),
                                              Gtk::ICON_SIZE_BUTTON);
            iconRow.add(*images.back());
        }
        Gtk::Box card(Gtk::ORIENTATION_VERTICAL);
        card.get_style_context()->add_class("card");
        Gtk::Label cardText("A card on the surface");
        cardText.set_margin_top(12);
        cardText.set_margin_bottom(12);
        card.add(cardText);
        page.add(row);
        page.add(slider);
        page.add(toggles);
        page.add(iconRow);
        page.add(card);
        window.add(page);
        page.show_all();
        // The window has to be drawn before it can be captured. The palette id in the name keeps
        // the second picture from replacing the first.
        ASSERT_TRUE(testing::showAndWaitForDraw(window));
        testing::saveWindowScreenshot(window, "theme_" + std::string(paletteId(palette)));
    }
    EXPECT_TRUE(theme.parsingErrors().empty());
}

}  // namespace
}  // namespace pelora
