/*
 * Checks what the settings page shows and does, first through the pure functions that turn state
 * into row texts and link addresses, then through the real page on a home screen in a GTK window.
 * The fixture swaps the page's inputs in the registry for fakes that the test drives: server
 * start, playlist, discovery sources and the folder of the preferences. A page test opens the
 * page, pushes a change into one of these, and runs the main loop until the label or button found
 * by its accessible id has followed. Polling is needed wherever the change reaches the widgets
 * through queued work, while opening and closing the page is checked at once.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/async/completer.h"
#include "core/async/main_loop.h"
#include "core/network/network_providers.h"
#include "features/discovery/application/discovery_providers.h"
#include "features/playlist/application/playlist_providers.h"
#include "features/preferences/application/preferences_providers.h"
#include "l10n/app_localizations_languages.h"
#include "support/fake_receiver_browser.h"
#include "support/fake_receiver_prober.h"
#include "support/fake_receiver_scanner.h"
#include "support/scratch_dir.h"
#include "support/ui/ui_testing.h"
#include "ui/screens/home/home_screen.h"
#include "ui/screens/settings/advanced_info_dialog.h"
#include "ui/screens/settings/settings_button.h"
#include "ui/screens/settings/settings_page_model.h"
#include "ui/support/ui_providers.h"
#include "ui/theme/screen_theme.h"

namespace pelora {
namespace {

// An item whose codecs may be missing: nullopt means that the codec is not known, which the page
// shows as "?" when the other one is.
MediaItem videoItem(StreamingMode mode, std::optional<std::string> video,
                    std::optional<std::string> audio) {
    return {.id = "item-1",
            .filePath = "/videos/holiday.mkv",
            .title = "holiday",
            .videoCodec = std::move(video),
            .audioCodec = std::move(audio),
            .streamingMode = mode};
}

// A list of one item that is also the active one.
PlaylistState withActive(MediaItem item) {
    PlaylistState state;
    // The id is copied before the item is moved into the list; after the move it could no longer
    // be relied on.
    state.activeItemId = item.id;
    state.items.push_back(std::move(item));
    return state;
}

// The playlist as the test puts it, without files or probes.
class InTestPlaylist : public PlaylistNotifier {
  public:
    // Makes setState reachable from the tests, so that listeners of the provider hear of the new
    // list as of a real change.
    void put(PlaylistState next) { setState(std::move(next)); }

  protected:
    // Starts empty, with no active item, so the page first reads "No video in list".
    PlaylistState build() override { return {}; }
};

// Reads the whole file. One that cannot be opened gives an empty string and no error, so a test
// may poll a file that is not written yet.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A row is judged in the three forms of an AsyncValue: still pending, failed, and holding a
// status, which splits further in the table below.
TEST(SettingsPageModelTest, ServerRowFollowsTheServerState) {
    const auto english = lookupAppLocalizations("en");
    const AppLocalizations& en = *english;
    const ServerRowLook pending = serverRowLook(AsyncValue<LocalServerStatus>::pending(), en);
    EXPECT_EQ(pending.row.caption, "Status");
    EXPECT_EQ(pending.row.value, "Starting…");
    EXPECT_FALSE(pending.copyableUrl);

    // The exception's own text "x" must not reach the row: the user reads a translated message in
    // its place.
    const ServerRowLook failed = serverRowLook(
        AsyncValue<LocalServerStatus>::failure(std::make_exception_ptr(std::runtime_error("x"))),
        en);
    EXPECT_EQ(failed.row.caption, "Error");
    EXPECT_EQ(failed.row.iconTone, InfoTone::error);
    EXPECT_EQ(failed.row.value, en.errorLocalNetworkUnavailable());

    struct Case {
        LocalServerStatus status;
        const char* caption;
        const char* value;
        InfoTone tone;
        bool copyable;
    };
    for (const Case& c : {
             Case{{true, "192.168.1.5", 8080, {}},
                  "Active",
                  "http://192.168.1.5:8080",
                  InfoTone::success,
                  true},
             Case{{false, {}, {}, "no address"},
                  "Stopped",
                  "Local Wi-Fi connection unavailable. Make sure you are connected to Wi-Fi "
                  "and try again.",
                  InfoTone::warning,
                  false},
             Case{{false, {}, {}, {}}, "Stopped", "—", InfoTone::warning, false},
             Case{{true, {}, 8080, {}}, "Active", "—", InfoTone::success, false},
         }) {
        SCOPED_TRACE(c.value);
        const ServerRowLook look = serverRowLook(AsyncValue<LocalServerStatus>::data(c.status), en);
        EXPECT_EQ(look.row.caption, c.caption);
        EXPECT_EQ(look.row.value, c.value);
        EXPECT_EQ(look.row.iconTone, c.tone);
        // Icon and value share one tone, so the row cannot show a green icon beside a warning
        // text.
        EXPECT_EQ(look.row.valueTone, c.tone);
        EXPECT_EQ(look.copyableUrl.has_value(), c.copyable);
    }
}

TEST(SettingsPageModelTest, VideoRowsShowTheModeAndCodecsWithQuestionMarks) {
    const auto english = lookupAppLocalizations("en");
    const AppLocalizations& en = *english;
    // Flattens the rows to "caption: value", so that one comparison checks their number, order and
    // texts together.
    auto values = [&en](const PlaylistState& state) {
        std::vector<std::string> shown;
        for (const InfoRowLook& row : selectedVideoRows(state, en)) {
            shown.push_back(row.caption + ": " + row.value);
        }
        return shown;
    };
    using Rows = std::vector<std::string>;
    EXPECT_EQ(values({}), (Rows{"Selected video: No video in list"}));
    // With neither codec known there is one row; a line of "? / ?" is not shown.
    EXPECT_EQ(values(withActive(videoItem(StreamingMode::unknown, {}, {}))),
              (Rows{"Streaming mode: Analyse…"}));
    // One known codec is enough for the second row. Video comes first and the names are put in
    // capitals, so no video codec with "aac" reads "? / AAC".
    EXPECT_EQ(values(withActive(videoItem(StreamingMode::transcode, {}, "aac"))),
              (Rows{"Streaming mode: Transcode", "Codecs: ? / AAC"}));
    EXPECT_EQ(values(withActive(videoItem(StreamingMode::directPlay, "h264", {}))),
              (Rows{"Streaming mode: Direct Play", "Codecs: H264 / ?"}));
    EXPECT_EQ(values(withActive(videoItem(StreamingMode::remux, "hevc", "eac3"))),
              (Rows{"Streaming mode: Remux", "Codecs: HEVC / EAC3"}));
    // The modes read the same in every language.
    EXPECT_EQ(selectedVideoRows(withActive(videoItem(StreamingMode::remux, {}, {})),
                                *lookupAppLocalizations("ar"))
                  .front()
                  .value,
              "Remux");
}

// The address is base, slash, page name and ".html", with "_fr" before the ending for French. The
// other codes tried here share the page without a suffix, and the base is kept as given, be it a
// web or a file address.
TEST(SettingsPageModelTest, LegalPagesAreFrenchOnlyForFrench) {
    EXPECT_EQ(legalPageUrl("https://quenlo.net/legal", "privacy", "fr"),
              "https://quenlo.net/legal/privacy_fr.html");
    for (const char* code : {"en", "de", "ar", "es"}) {
        EXPECT_EQ(legalPageUrl("file:///usr/share/pelora/legal", "terms", code),
                  "file:///usr/share/pelora/legal/terms.html");
    }
}

// The settings page over a home screen, on a registry with fake discovery sources, a
// server whose start the test answers, a playlist the test sets and preferences in a
// scratch directory.
class SettingsPageTest : public testing::UiTest {
  protected:
    // The overrides copy the path and the shared fakes, so the registry and the test hold the same
    // objects. The playlist override differs: it captures the fixture and fills playlist_ when the
    // provider is first read.
    SettingsPageTest()
        : registry_({appLocaleProvider.overrideWith([path = dir_.path()](Ref) {
                         return std::make_shared<AppLocaleNotifier>([path] { return path; });
                     }),
                     accentPaletteProvider.overrideWith([path = dir_.path()](Ref) {
                         return std::make_shared<AccentPaletteNotifier>([path] { return path; });
                     }),
                     mdnsDiscoverySourceProvider.overrideWithValue(mdns_),
                     ssdpDiscoverySourceProvider.overrideWithValue(ssdp_),
                     manualReceiverProberProvider.overrideWithValue(prober_),
                     localServerStatusProvider.overrideWith(
                         [server = server_](Ref) -> Task<LocalServerStatus> {
                             // Suspends until the test completes server_, which keeps the row at
                             // "Starting…" for as long as the test wants. The captured copy
                             // answers to the same completion as the member.
                             co_return co_await server.future();
                         }),
                     playlistProvider.overrideWith([this](Ref) {
                         playlist_ = std::make_shared<InTestPlaylist>();
                         return playlist_;
                     })}) {
        theme_.follow(*registry_.read(accentPaletteProvider));
        // Read for its side effect: until the provider has been built, playlist_ is null and a
        // test could not call put() on it.
        registry_.read(playlistProvider);
        home_ = std::make_unique<HomeScreen>(registry_);
        // The gear is managed, so its container owns it; the home screen itself belongs to home_.
        home_->settingsSlot().pack_start(*Gtk::make_managed<SettingsButton>(registry_, *home_));
        window_.set_default_size(720, 780);
        window_.add(*home_);
        window_.show_all();
        // EXPECT and not ASSERT, because the fatal form returns from the function and cannot be
        // used in a constructor.
        EXPECT_TRUE(testing::showAndWaitForDraw(window_));
        ssdp_->answerAll();
    }

    // The body runs while the members still exist, so this is the place to end what is pending.
    // The page is closed first, then the server start is failed for tests that never answered it,
    // and the last call lets the resumed work finish before the registry and the widgets go.
    ~SettingsPageTest() override {
        home_->closePage();
        server_.completeError(std::make_exception_ptr(std::runtime_error("test over")));
        ssdp_->answerAll();
        drainPendingEvents();
    }

    // The empty environment stands for a program not started from an AppImage. Links are recorded
    // in opened_ in click order, and no browser is started.
    AdvancedInfoOptions options(EnvironmentMap environment = {}) {
        return {.environment = std::move(environment),
                .legalBaseUrl = "https://quenlo.net/legal",
                .openUrl = [this](const std::string& url) { opened_.push_back(url); }};
    }
    // The page is in place as soon as show() returns; its task is detached, so nobody waits for
    // its end. A failed ASSERT here leaves this helper, not the test that called it.
    void open(AdvancedInfoOptions given) {
        AdvancedInfoDialog::show(registry_, *home_, std::move(given)).detach();
        ASSERT_NE(page(), nullptr);
        ASSERT_TRUE(testing::showAndWaitForDraw(window_));
    }
    // Null when no page is open, and also when the open page is of another type.
    AdvancedInfoDialog* page() { return dynamic_cast<AdvancedInfoDialog*>(home_->page()); }
    // Null if no widget in the main window has this id. Dialogs are windows of their own and are
    // not searched.
    Gtk::Widget* inWindow(const std::string& id) {
        return testing::findByAccessibleId(window_, id);
    }
    // The id must belong to an existing label: a missing widget would be a null dereference, and
    // another widget type throws std::bad_cast.
    std::string text(const std::string& id) {
        return dynamic_cast<Gtk::Label&>(*inWindow(id)).get_text();
    }
    // False both for a widget that does not exist and for one that is hidden, itself or through a
    // parent.
    bool shown(const std::string& id) {
        Gtk::Widget* widget = inWindow(id);
        return widget != nullptr && widget->is_visible();
    }
    DiscoveryNotifier& discovery() { return *registry_.read(discoveryProvider); }

    // Members are built in this order and destroyed in reverse. The folder, the fakes and the
    // completer come before registry_, whose overrides copy them during construction.
    testing::ScratchDir dir_;
    std::shared_ptr<testing::FakeReceiverBrowser> mdns_ =
        std::make_shared<testing::FakeReceiverBrowser>();
    std::shared_ptr<testing::FakeReceiverScanner> ssdp_ =
        std::make_shared<testing::FakeReceiverScanner>();
    std::shared_ptr<testing::FakeReceiverProber> prober_ =
        std::make_shared<testing::FakeReceiverProber>();
    Completer<LocalServerStatus> server_;
    std::shared_ptr<InTestPlaylist> playlist_;
    std::vector<std::string> opened_;
    Registry registry_;
    ScreenTheme theme_;
    Gtk::Window window_;
    // Last, so that the home screen is destroyed first, while the window around it and the
    // registry it uses still live.
    std::unique_ptr<HomeScreen> home_;
};

TEST_F(SettingsPageTest, TheGearOpensThePageAndBackOrEscapeReturns) {
    auto& gear = testing::findAs<Gtk::Button>(window_, "home.settings");
    EXPECT_EQ(gear.get_tooltip_text(), "Advanced info");
    EXPECT_EQ(testing::accessibleNameOf(gear), "Advanced info");
    gear.clicked();
    ASSERT_NE(page(), nullptr);
    EXPECT_FALSE(home_->titleBar().get_visible());
    EXPECT_EQ(testing::accessibleNameOf(page()->backButton()), "Back");
    // A second press while it is open opens no second page.
    AdvancedInfoDialog* first = page();
    AdvancedInfoDialog::show(registry_, *home_, options()).detach();
    EXPECT_EQ(page(), first);

    page()->backButton().clicked();
    EXPECT_EQ(page(), nullptr);
    EXPECT_TRUE(home_->titleBar().get_visible());
    // Lets the closed page's queued work run out before the gear opens a new one.
    drainPendingEvents();

    gear.clicked();
    ASSERT_NE(page(), nullptr);
    ASSERT_TRUE(testing::showAndWaitForDraw(window_));
    // A key press is built by hand and given straight to GTK, so the test does not depend on the
    // window having the keyboard focus.
    GdkEvent* escape = gdk_event_new(GDK_KEY_PRESS);
    // The extra reference is needed because gdk_event_free() releases the event's window; without
    // it the real window would lose one reference too many.
    escape->key.window = GDK_WINDOW(g_object_ref(window_.get_window()->gobj()));
    escape->key.keyval = GDK_KEY_Escape;
    escape->key.send_event = TRUE;
    // A new event has no device, while a real key press carries the keyboard it came from.
    gdk_event_set_device(escape, gdk_seat_get_keyboard(gdk_display_get_default_seat(
                                     window_.get_window()->get_display()->gobj())));
    // Handled before the call returns, so the page is checked without running the loop.
    gtk_main_do_event(escape);
    gdk_event_free(escape);
    EXPECT_EQ(page(), nullptr);
}

TEST_F(SettingsPageTest, TheServerRowFollowsTheServerAndCopiesItsAddress) {
    open(options());
    EXPECT_EQ(text("settings.server"), "Starting…");
    EXPECT_FALSE(shown("settings.server.copy"));

    // Completed after the page is open, so this covers the change from "Starting…" to an address
    // in a row already on screen.
    server_.complete(LocalServerStatus{true, "192.168.1.5", 8080, {}});
    ASSERT_TRUE(testing::iterateUntil(
        [this] { return text("settings.server") == "http://192.168.1.5:8080"; }));
    ASSERT_TRUE(shown("settings.server.copy"));
    auto& copy = testing::findAs<Gtk::Button>(window_, "settings.server.copy");
    EXPECT_EQ(copy.get_tooltip_text(), "Copy address");
    copy.clicked();
    EXPECT_EQ(Gtk::Clipboard::get()->wait_for_text(), "http://192.168.1.5:8080");
    EXPECT_TRUE(home_->snackBar().isShowing());
    EXPECT_EQ(home_->snackBar().message(), "Server address copied.");
}

TEST_F(SettingsPageTest, AServerThatFailedShowsTheErrorRow) {
    open(options());
    server_.completeError(std::make_exception_ptr(std::runtime_error("no socket")));
    // Waits for whatever replaces "Starting…", so that a wrong text is reported by the comparison
    // below and not as a timeout.
    ASSERT_TRUE(testing::iterateUntil([this] { return text("settings.server") != "Starting…"; }));
    EXPECT_EQ(text("settings.server"), textsOf(registry_).errorLocalNetworkUnavailable());
    EXPECT_FALSE(shown("settings.server.copy"));
}

TEST_F(SettingsPageTest, OnlyAManualReceiverCanBeRemovedFromThePage) {
    open(options());
    EXPECT_EQ(text("settings.receiver"), "No TV selected");
    EXPECT_FALSE(shown("settings.receiver.remove"));

    // A receiver found on the network becomes the selection by itself, yet gets no remove button.
    mdns_->found({.id = "googleCast:192.168.1.20:8009",
                  .name = "Bedroom",
                  .host = "192.168.1.20",
                  .port = 8009,
                  .protocol = CastProtocolType::googleCast});
    ASSERT_TRUE(testing::iterateUntil([this] {
        return text("settings.receiver") == "Bedroom • Google Cast (192.168.1.20:8009)";
    }));
    EXPECT_FALSE(shown("settings.receiver.remove"));

    runUntilComplete(
        discovery().addManualReceiver("192.168.1.5", "Kitchen", CastProtocolType::dlna));
    // A copy, so it stays valid when the list changes. The port is taken from it because the call
    // above gave none.
    const TvReceiver manual = *discovery().state().selectedReceiver();
    ASSERT_TRUE(manual.isManual);
    ASSERT_TRUE(testing::iterateUntil([this, &manual] {
        return text("settings.receiver") ==
               "Kitchen • DLNA (192.168.1.5:" + std::to_string(manual.port) + ")";
    }));
    ASSERT_TRUE(shown("settings.receiver.remove"));
    auto& remove = testing::findAs<Gtk::Button>(window_, "settings.receiver.remove");
    EXPECT_EQ(remove.get_tooltip_text(), "Remove TV");
    testing::saveWindowScreenshot(window_, "settings_page_receiver");

    // The button asks first, as the selector does.
    remove.clicked();
    Gtk::Window* dialog = nullptr;
    // The confirmation is a separate top-level window, so the search goes over the program's
    // windows. Comparing the result with the window itself demands that the id sits on the dialog
    // and not on something inside it.
    ASSERT_TRUE(testing::iterateUntil([&dialog] {
        for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
            if (window->get_visible() &&
                testing::findByAccessibleId(*window, "receivers.remove-dialog") == window) {
                dialog = window;
            }
        }
        return dialog != nullptr;
    }));
    testing::findAs<Gtk::Button>(*dialog, "receivers.remove-dialog.remove").clicked();
    ASSERT_TRUE(testing::iterateUntil([this] { return home_->snackBar().isShowing(); }));
    EXPECT_EQ(home_->snackBar().message(), "TV removed.");
    // Of the two receivers, Bedroom remains and the manual Kitchen is gone.
    EXPECT_EQ(discovery().state().receivers.size(), 1u);
}

TEST_F(SettingsPageTest, TheVideoSectionFollowsTheActiveItemInPlace) {
    open(options());
    EXPECT_EQ(text("settings.video"), "No video in list");
    EXPECT_FALSE(shown("settings.codecs"));
    // Kept to be compared at the end: the same pointer shows that the label was updated, not
    // replaced, so focus and scroll position have no reason to jump.
    Gtk::Widget* modeValue = inWindow("settings.video");

    playlist_->put(withActive(videoItem(StreamingMode::unknown, {}, {})));
    ASSERT_TRUE(testing::iterateUntil([this] { return text("settings.video") == "Analyse…"; }));
    EXPECT_FALSE(shown("settings.codecs"));

    // A probe result updates the rows, it does not rebuild them.
    playlist_->put(withActive(videoItem(StreamingMode::transcode, {}, "aac")));
    ASSERT_TRUE(testing::iterateUntil([this] { return text("settings.video") == "Transcode"; }));
    EXPECT_TRUE(shown("settings.codecs"));
    EXPECT_EQ(text("settings.codecs"), "? / AAC");
    EXPECT_EQ(inWindow("settings.video"), modeValue);
}

// The tile depends on the environment given to the page: without APPIMAGE it is not created at
// all, rather than hidden.
TEST_F(SettingsPageTest, TheIntegrationRowShowsOnlyInAnAppImageAndFollowsTheDisk) {
    open(options());
    EXPECT_EQ(page()->integrationTile(), nullptr);
    EXPECT_EQ(inWindow("settings.integration"), nullptr);
    // The page must be closed before the second open(), because show() does nothing new while one
    // is open.
    home_->closePage();
    drainPendingEvents();

    testing::ScratchDir data;
    const std::string appImage = data.path() + "/Pelora.AppImage";
    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // page looks for it.
    std::ofstream(appImage) << "stand-in";
    // Home, data and config folders all point into the scratch folder, so the shortcut is not
    // written into the real user's menu. PATH names a folder that is not there, so no desktop
    // tools are found through it.
    EnvironmentMap environment{{"APPIMAGE", appImage},
                               {"HOME", data.path()},
                               {"XDG_DATA_HOME", data.path() + "/share"},
                               {"XDG_CONFIG_HOME", data.path() + "/config"},
                               {"PATH", data.path() + "/no-tools"}};
    open(options(environment));
    AppImageIntegrationTile* tile = page()->integrationTile();
    ASSERT_NE(tile, nullptr);
    // The tile is busy after opening; its switch is judged only once that work has ended.
    ASSERT_TRUE(testing::iterateUntil([tile] { return !tile->busy(); }));
    EXPECT_FALSE(tile->toggle().get_active());
    EXPECT_TRUE(tile->toggle().get_sensitive());
    EXPECT_EQ(testing::accessibleNameOf(tile->toggle()), "Applications menu shortcut");

    const std::string entry = *LinuxDesktopIntegrationService::desktopEntryFile(environment);
    tile->toggle().set_active(true);
    // Checked before the loop runs: the switch is locked at once, so a second change cannot start
    // while the first is under way.
    EXPECT_FALSE(tile->toggle().get_sensitive());
    ASSERT_TRUE(testing::iterateUntil([tile] { return !tile->busy(); }));
    EXPECT_TRUE(tile->toggle().get_active());
    // The menu entry must name this very AppImage, or the shortcut would start something else.
    EXPECT_NE(readFile(entry).find(appImage), std::string::npos);

    tile->toggle().set_active(false);
    ASSERT_TRUE(testing::iterateUntil([tile] { return !tile->busy(); }));
    EXPECT_FALSE(tile->toggle().get_active());
    EXPECT_FALSE(std::ifstream(entry).good());
}

TEST_F(SettingsPageTest, LanguageChoiceRelabelsThePageAndPicksTheLegalPages) {
    open(options());
    auto& language = testing::findAs<Gtk::ComboBoxText>(window_, "settings.language");
    EXPECT_EQ(language.get_active_id(), "system");
    EXPECT_EQ(language.get_active_text(), "System (default)");

    // Clicked before French is chosen, so the first recorded address has no suffix. The same
    // button is pressed again below, which shows that the language is looked up at click time.
    testing::findAs<Gtk::Button>(window_, "settings.legal.privacy").clicked();
    language.set_active_id("fr");
    ASSERT_TRUE(
        testing::iterateUntil([this] { return textsOf(registry_).languageCode() == "fr"; }));
    EXPECT_EQ(testing::accessibleNameOf(page()->backButton()), "Retour");
    testing::findAs<Gtk::Button>(window_, "settings.legal.privacy").clicked();
    testing::findAs<Gtk::Button>(window_, "settings.legal.terms").clicked();
    testing::findAs<Gtk::Button>(window_, "settings.legal.legal").clicked();
    EXPECT_EQ(opened_, (std::vector<std::string>{"https://quenlo.net/legal/privacy.html",
                                                 "https://quenlo.net/legal/privacy_fr.html",
                                                 "https://quenlo.net/legal/terms_fr.html",
                                                 "https://quenlo.net/legal/legal_fr.html"}));
    // The file is read once and without polling, so pending work is finished first.
    runUntilComplete(registry_.read(appLocaleProvider)->loaded());
    drainPendingEvents();
    EXPECT_EQ(readFile(dir_.path() + "/app_locale.txt"), "fr");

    // "System (default)" follows the system again and is written as "system".
    language.set_active_id("system");
    // Following the system is an empty state, not a language code; the word "system" exists only
    // in the list and the file.
    ASSERT_TRUE(testing::iterateUntil(
        [this] { return !registry_.read(appLocaleProvider)->state().has_value(); }));
    ASSERT_TRUE(testing::iterateUntil(
        [this] { return readFile(dir_.path() + "/app_locale.txt") == "system"; }));
    EXPECT_EQ(language.get_active_id(), "system");
}

// Amber is the palette when nothing is stored, as in this fresh folder. The old chip must lose its
// mark as well as the new one gain it.
TEST_F(SettingsPageTest, AChipSelectsItsPaletteAndOnlyItIsHighlighted) {
    open(options());
    auto& mint = testing::findAs<AccentChip>(window_, "settings.accent.mint");
    auto& amber = testing::findAs<AccentChip>(window_, "settings.accent.amber");
    EXPECT_TRUE(amber.selected());
    EXPECT_EQ(testing::accessibleNameOf(mint), "Mint");
    mint.clicked();
    ASSERT_TRUE(testing::iterateUntil([this] {
        return registry_.read(accentPaletteProvider)->state() == AppAccentPalette::mint;
    }));
    EXPECT_TRUE(mint.selected());
    EXPECT_FALSE(amber.selected());
}

// Writes pictures for the eye; the checks here only make sure that the content has arrived before
// each is taken.
TEST_F(SettingsPageTest, Screenshots) {
    server_.complete(LocalServerStatus{true, "192.168.1.5", 8080, {}});
    playlist_->put(withActive(videoItem(StreamingMode::remux, "hevc", "aac")));
    open(options());
    mdns_->found({.id = "googleCast:192.168.1.20:8009",
                  .name = "Living Room TV",
                  .host = "192.168.1.20",
                  .port = 8009,
                  .protocol = CastProtocolType::googleCast});
    ASSERT_TRUE(testing::iterateUntil(
        [this] { return discovery().state().selectedReceiver().has_value(); }));
    ASSERT_TRUE(testing::iterateUntil([this] { return shown("settings.server.copy"); }));
    testing::showAndWaitForDraw(window_);
    testing::saveWindowScreenshot(window_, "settings_page_en");

    runUntilComplete(registry_.read(appLocaleProvider)->select("ar"));
    // The direction is a setting of the whole process, so it is put back below; otherwise later
    // windows would also be laid out from right to left.
    Gtk::Widget::set_default_direction(Gtk::TEXT_DIR_RTL);
    ASSERT_TRUE(
        testing::iterateUntil([this] { return textsOf(registry_).languageCode() == "ar"; }));
    testing::showAndWaitForDraw(window_);
    testing::saveWindowScreenshot(window_, "settings_page_ar");
    Gtk::Widget::set_default_direction(Gtk::TEXT_DIR_LTR);

    // Smaller than the 720 by 780 of the fixture, to show how the rows fit in a narrow window.
    window_.resize(460, 700);
    runUntilComplete(registry_.read(appLocaleProvider)->select("en"));
    ASSERT_TRUE(
        testing::iterateUntil([this] { return textsOf(registry_).languageCode() == "en"; }));
    testing::showAndWaitForDraw(window_);
    testing::saveWindowScreenshot(window_, "settings_page_narrow");
}

}  // namespace
}  // namespace pelora
