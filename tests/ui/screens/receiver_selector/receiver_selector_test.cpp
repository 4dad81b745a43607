/*
 * Runs the receiver button, its bottom sheet and the dialogs behind them in a complete home
 * screen, with discovery fed by fakes. A test plays the network: `ssdp_->answer` ends a waiting
 * scan with a list, `mdns_->found` and `lost` report single receivers, and `prober_` decides
 * whether a typed address responds. Results go through the discovery notifier into the registry,
 * and the button and the open sheet follow that state. The fixture leaves the first scan waiting
 * until a test answers it, and its destructor answers what is still held.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/async/main_loop.h"
#include "features/discovery/application/discovery_providers.h"
#include "features/preferences/application/preferences_providers.h"
#include "support/fake_receiver_browser.h"
#include "support/fake_receiver_prober.h"
#include "support/fake_receiver_scanner.h"
#include "support/scratch_dir.h"
#include "support/ui/ui_testing.h"
#include "ui/screens/home/home_screen.h"
#include "ui/screens/receiver_selector/manual_ip_dialog.h"
#include "ui/screens/receiver_selector/receiver_pill_button.h"
#include "ui/screens/receiver_selector/receiver_selector_bar.h"
#include "ui/support/ui_providers.h"
#include "ui/theme/screen_theme.h"

namespace pelora {
namespace {

TvReceiver castReceiver(const std::string& name, const std::string& host) {
    return {.id = "googleCast:" + host + ":8009",
            .name = name,
            .host = host,
            .port = 8009,
            .protocol = CastProtocolType::googleCast};
}

// Follows the same id scheme with port 49152, and adds the control URL that the cast receivers
// above go without.
TvReceiver dlnaReceiver(const std::string& name, const std::string& host) {
    return {.id = "dlna:" + host + ":49152",
            .name = name,
            .host = host,
            .port = 49152,
            .protocol = CastProtocolType::dlna,
            .avTransportControlUrl = "http://" + host + ":49152/AVTransport/control"};
}

// A top-level window (a dialog) with this accessible id, or null.
Gtk::Window* toplevelWithId(const std::string& id) {
    for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
        // The list covers the whole process, hidden windows included, so a dialog that is hidden
        // but not yet destroyed counts as closed. Comparing the find with the window itself
        // rejects a window that merely contains a widget with this id.
        if (window->get_visible() && testing::findByAccessibleId(*window, id) == window) {
            return window;
        }
    }
    return nullptr;
}

// The home screen with the receiver button in its slot, on a registry whose discovery
// sources are fakes: the first scan waits until the test answers it.
class ReceiverSelectorTest : public testing::UiTest {
  protected:
    ReceiverSelectorTest()
        : registry_({appLocaleProvider.overrideWith([path = dir_.path()](Ref) {
                         return std::make_shared<AppLocaleNotifier>([path] { return path; });
                     }),
                     mdnsDiscoverySourceProvider.overrideWithValue(mdns_),
                     ssdpDiscoverySourceProvider.overrideWithValue(ssdp_),
                     manualReceiverProberProvider.overrideWithValue(prober_)}) {
        // Has to be set before anything reads discovery, or the first scan could end before a test
        // has seen the searching state.
        ssdp_->holdScans = true;
        // The tests compare colours that come from the style sheet, so the theme is applied before
        // any of them is read.
        theme_.apply(kDefaultAccentPalette);
        home_ = std::make_unique<HomeScreen>(registry_);
        // A managed widget belongs to the container it is packed into, so `pill_` is a plain
        // pointer that is valid as long as the home screen lives.
        pill_ = Gtk::make_managed<ReceiverPillButton>(registry_, home_->bottomSheet(),
                                                      home_->snackBar());
        home_->receiverSlot().pack_start(*pill_, Gtk::PACK_EXPAND_WIDGET);
        secondaryLabel_.get_style_context()->add_class("secondary");
        referenceLabels_.pack_start(primaryLabel_);
        referenceLabels_.pack_start(secondaryLabel_);
        referenceWindow_.add(referenceLabels_);
        window_.set_default_size(780, 620);
        window_.add(*home_);
        window_.show_all();
        EXPECT_TRUE(testing::showAndWaitForDraw(window_));
        // Discovery starts on the first read, on a later turn: until the first scan is
        // answered the program is searching.
        EXPECT_TRUE(testing::iterateUntil([this] { return !ssdp_->pending.empty(); }));
    }

    // Runs while the members still exist: the sheet is closed, held scans are answered so that
    // nothing goes on waiting for them, and the events this causes are handled before the window,
    // the registry and the fakes are destroyed.
    ~ReceiverSelectorTest() override {
        home_->bottomSheet().close();
        ssdp_->answerAll();
        drainPendingEvents();
    }

    DiscoveryNotifier& discovery() { return *registry_.read(discoveryProvider); }

    void openSelector() {
        pill_->clicked();
        // A failing `ASSERT_` leaves this helper only, not the test that called it.
        ASSERT_TRUE(home_->bottomSheet().isOpen());
        ASSERT_TRUE(testing::showAndWaitForDraw(window_));
    }
    // Returns null when there is no such widget, which the tests also use to check that a button
    // is absent.
    Gtk::Widget* inWindow(const std::string& id) {
        return testing::findByAccessibleId(window_, id);
    }
    std::string emptyLine() {
        // Dereferences the lookup, so the sheet must have been opened before.
        return dynamic_cast<Gtk::Label&>(*inWindow("receivers.empty")).get_text();
    }
    Gtk::Button& rescan() { return testing::findAs<Gtk::Button>(window_, "receivers.rescan"); }

    ManualIpDialog& openManualDialog() {
        openSelector();
        testing::findAs<Gtk::Button>(window_, "receivers.enter-ip").clicked();
        // The dialog comes up on a later turn than the click, so it is waited for by its id.
        EXPECT_TRUE(testing::iterateUntil(
            [] { return toplevelWithId("receivers.manual-dialog") != nullptr; }));
        auto* dialog = dynamic_cast<ManualIpDialog*>(toplevelWithId("receivers.manual-dialog"));
        if (dialog == nullptr) {
            // A function that returns a reference cannot use `ASSERT_`, which needs a `void`
            // return. GoogleTest reports the exception as a failure of the running test.
            throw std::runtime_error("the manual dialog did not open");
        }
        return *dialog;
    }

    // The indicator the button shows: "dot", "spinner" or "tv", or all those visible.
    std::string pillIndicator() {
        std::string shown;
        for (const char* name : {"dot", "spinner", "tv"}) {
            Gtk::Widget* indicator =
                testing::findByAccessibleId(*pill_, std::string("receivers.pill.") + name);
            if (indicator != nullptr && indicator->get_visible()) {
                // Every visible indicator is added, separated by spaces. A spinner left on beside
                // the dot would give "dot spinner" and fail a comparison with a single name.
                shown += shown.empty() ? name : std::string(" ") + name;
            }
        }
        return shown;
    }

    // Comparing with a label styled by the same theme keeps colour values out of the tests.
    std::string primaryColour() { return testing::styleColour(primaryLabel_); }
    std::string secondaryColour() { return testing::styleColour(secondaryLabel_); }

    // The order of the members matters. The registry's initializer uses the directory and the
    // three fakes, so they come first. Destruction runs backwards, so the home screen goes before
    // its window, and both go before the registry that the screen refers to.
    testing::ScratchDir dir_;
    std::shared_ptr<testing::FakeReceiverBrowser> mdns_ =
        std::make_shared<testing::FakeReceiverBrowser>();
    std::shared_ptr<testing::FakeReceiverScanner> ssdp_ =
        std::make_shared<testing::FakeReceiverScanner>();
    std::shared_ptr<testing::FakeReceiverProber> prober_ =
        std::make_shared<testing::FakeReceiverProber>();
    Registry registry_;
    ScreenTheme theme_;
    Gtk::Window window_;
    std::unique_ptr<HomeScreen> home_;
    ReceiverPillButton* pill_ = nullptr;
    // In a window never shown: what the theme makes of primary and secondary text.
    Gtk::Window referenceWindow_;
    Gtk::Box referenceLabels_;
    Gtk::Label primaryLabel_{"primary"};
    Gtk::Label secondaryLabel_{"secondary"};
};

TEST_F(ReceiverSelectorTest, TheButtonAndTheSheetFollowSearchingNothingFoundAndASelection) {
    // At start-up: spinner, "Searching…", in the secondary colour, and an outline border.
    EXPECT_EQ(pill_->label().get_text(), "Searching for your TV on Wi-Fi…");
    EXPECT_EQ(pillIndicator(), "spinner");
    EXPECT_EQ(testing::accessibleNameOf(*pill_), "Searching for your TV on Wi-Fi…");
    EXPECT_EQ(testing::styleColour(pill_->label()), secondaryColour());
    // Kept from the state without a selection, so that the accent border can later be recognised
    // as a different colour.
    const std::string outlineBorder = testing::styleColour(*pill_, "border-top-color");
    openSelector();
    EXPECT_EQ(emptyLine(), "Searching for your TV on Wi-Fi…");
    EXPECT_NE(testing::findByAccessibleName(window_,
                                            "Make sure your TV is turned on and connected to "
                                            "the same Wi-Fi network as this device."),
              nullptr);
    // Scanning again is not offered while a scan is still running.
    EXPECT_FALSE(rescan().get_sensitive());
    testing::saveWindowScreenshot(window_, "receiver_selector_searching");

    // The first scan found nothing: "My TV", "No TV detected yet", rescanning possible.
    ssdp_->answer({});
    // No wait stands between the answer and this check, so the end of the scan must have reached
    // the button when `answer` returns.
    EXPECT_EQ(pill_->label().get_text(), "My TV");
    EXPECT_EQ(pillIndicator(), "tv");
    EXPECT_EQ(testing::styleColour(pill_->label()), secondaryColour());
    EXPECT_EQ(emptyLine(), "No TV detected yet. Make sure it is turned on and on the same Wi-Fi.");
    ASSERT_TRUE(rescan().get_sensitive());
    EXPECT_EQ(rescan().get_tooltip_text(), "Scan again");
    testing::showAndWaitForDraw(window_);
    testing::saveWindowScreenshot(window_, "receiver_selector_empty");

    // Rescanning keeps the sheet open and disables the button while the scan runs.
    rescan().clicked();
    EXPECT_TRUE(home_->bottomSheet().isOpen());
    // `holdScans` is still set, so the new scan waits like the first one and the searching state
    // can be looked at for as long as needed.
    EXPECT_TRUE(testing::iterateUntil([this] { return !ssdp_->pending.empty(); }));
    EXPECT_FALSE(rescan().get_sensitive());
    EXPECT_EQ(pill_->label().get_text(), "Searching for your TV on Wi-Fi…");

    // A receiver found during the rescan is selected: the button shows its name, in the
    // primary colour with an accent border, although the scan still runs.
    mdns_->found(castReceiver("Salon", "192.168.1.20"));
    ASSERT_TRUE(testing::iterateUntil([this] { return pill_->label().get_text() == "Salon"; }));
    EXPECT_EQ(pillIndicator(), "dot");
    EXPECT_TRUE(discovery().state().isScanning);
    EXPECT_FALSE(rescan().get_sensitive());
    EXPECT_EQ(testing::styleColour(pill_->label()), primaryColour());
    EXPECT_NE(testing::styleColour(*pill_, "border-top-color"), outlineBorder);
    // The label stays in the tree; it is the box around it that is hidden once there are rows, so
    // the parent's visibility is checked.
    EXPECT_FALSE(inWindow("receivers.empty")->get_parent()->get_visible());
}

TEST_F(ReceiverSelectorTest, RowsFollowTheListInPlaceAndOnlyManualOnesCanBeRemoved) {
    ssdp_->answer({dlnaReceiver("Kitchen", "192.168.1.31")});
    runUntilComplete(discovery().addManualReceiver("192.168.1.5", "", CastProtocolType::airPlay));
    mdns_->found(castReceiver("Bedroom", "192.168.1.20"));
    // Bedroom is announced from outside the scan and may reach the state on a later turn, so all
    // three are waited for before the sheet opens.
    ASSERT_TRUE(
        testing::iterateUntil([this] { return discovery().state().receivers.size() == 3; }));
    openSelector();

    struct Row {
        const char* id;
        const char* name;
        bool selected;
        bool removable;
    };
    for (const Row row : {Row{"airPlay:192.168.1.5:7000", "AirPlay (192.168.1.5)", true, true},
                          Row{"googleCast:192.168.1.20:8009", "Bedroom", false, false},
                          Row{"dlna:192.168.1.31:49152", "Kitchen", false, false}}) {
        SCOPED_TRACE(row.id);
        auto* button = inWindow(std::string("receivers.row.") + row.id);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(testing::accessibleNameOf(*button), row.name);
        Gtk::Widget* remove = inWindow(std::string("receivers.remove.") + row.id);
        // A remove button that is missing and one that is hidden both count as not removable.
        EXPECT_EQ(remove != nullptr && remove->get_visible(), row.removable);
        // The search is confined to the row's own container, so the "Ready" mark of another row
        // cannot be mistaken for this one's.
        EXPECT_EQ(testing::findByAccessibleName(*button->get_parent(), "Ready") != nullptr &&
                      testing::findByAccessibleName(*button->get_parent(), "Ready")->get_visible(),
                  row.selected);
    }
    // The rows stand in the list's order.
    auto& rowsBox =
        *inWindow("receivers.row.googleCast:192.168.1.20:8009")->get_parent()->get_parent();
    // Reads the order from the widgets and not from the state. The box was reached two levels up
    // from a button, through its row, and the first child of each row is the button that carries
    // the receiver's name.
    auto rowOrder = [&rowsBox] {
        std::vector<std::string> names;
        for (Gtk::Widget* child : dynamic_cast<Gtk::Container&>(rowsBox).get_children()) {
            names.push_back(testing::accessibleNameOf(
                *dynamic_cast<Gtk::Container&>(*child).get_children().front()));
        }
        return names;
    };
    // They arrived as Kitchen, AirPlay, Bedroom, so this is not the order of arrival: the manual
    // one comes first and Bedroom stands before Kitchen.
    EXPECT_EQ(rowOrder(),
              (std::vector<std::string>{"AirPlay (192.168.1.5)", "Bedroom", "Kitchen"}));
    testing::saveWindowScreenshot(window_, "receiver_selector_three");

    // While open: a new receiver gets its row in order, a renamed one keeps its row.
    Gtk::Widget* bedroom = inWindow("receivers.row.googleCast:192.168.1.20:8009");
    // Attic brings a new id and so a fourth row. The next call repeats Bedroom's host under
    // another name, which gives the same id, so the count stops at 4 and not 5.
    mdns_->found(castReceiver("Attic", "192.168.1.21"));
    mdns_->found(castReceiver("Bedroom upstairs", "192.168.1.20"));
    ASSERT_TRUE(testing::iterateUntil([&] { return rowOrder().size() == 4; }));
    EXPECT_EQ(rowOrder(), (std::vector<std::string>{"AirPlay (192.168.1.5)", "Attic",
                                                    "Bedroom upstairs", "Kitchen"}));
    EXPECT_EQ(inWindow("receivers.row.googleCast:192.168.1.20:8009"), bedroom);
    // A loss is reported by name and protocol, not by id.
    mdns_->lost("Attic", CastProtocolType::googleCast);
    ASSERT_TRUE(testing::iterateUntil([&] { return rowOrder().size() == 3; }));

    // Tapping a row selects it and closes the sheet; no dialog follows.
    dynamic_cast<Gtk::Button&>(*inWindow("receivers.row.dlna:192.168.1.31:49152")).clicked();
    // Read directly after the click, so the selection, the closing of the sheet and the new label
    // must all be done when the handler returns.
    EXPECT_EQ(discovery().state().selectedReceiverId, "dlna:192.168.1.31:49152");
    EXPECT_FALSE(home_->bottomSheet().isOpen());
    EXPECT_EQ(pill_->label().get_text(), "Kitchen");
    // Gives a dialog opened by mistake the turns it would need to appear, since checking for its
    // absence at once would prove little.
    drainPendingEvents();
    EXPECT_EQ(toplevelWithId("receivers.manual-dialog"), nullptr);
    EXPECT_EQ(toplevelWithId("receivers.remove-dialog"), nullptr);
}

TEST_F(ReceiverSelectorTest, AListTallerThan320PixelsScrolls) {
    std::vector<TvReceiver> many;
    // Makes 12 receivers, "TV 10" to "TV 21", which need more height than the list may take.
    for (int i = 10; i < 22; ++i) {
        many.push_back(dlnaReceiver("TV " + std::to_string(i), "192.168.1." + std::to_string(i)));
    }
    ssdp_->answer(many);
    openSelector();
    // The scroller is reached from a row inside it, by walking up to the nearest ancestor of that
    // type.
    auto* scroller = inWindow("receivers.row.dlna:192.168.1.10:49152")
                         ->get_ancestor(Gtk::ScrolledWindow::get_type());
    ASSERT_NE(scroller, nullptr);
    // A height from 300 to 320 shows that the list grows up to its limit and stops there. The
    // adjustment's `upper` is the height of the whole content; being above 320, it leaves a part
    // to scroll to.
    EXPECT_LE(scroller->get_allocated_height(), 320);
    EXPECT_GE(scroller->get_allocated_height(), 300);
    EXPECT_GT(dynamic_cast<Gtk::ScrolledWindow&>(*scroller).get_vadjustment()->get_upper(), 320);
}

TEST_F(ReceiverSelectorTest, ALanguageChangeRelabelsTheButtonAndTheOpenSheet) {
    ssdp_->answer({});
    runUntilComplete(discovery().addManualReceiver("192.168.1.5", "", CastProtocolType::airPlay));
    mdns_->found(castReceiver("Bedroom", "192.168.1.20"));
    ASSERT_TRUE(
        testing::iterateUntil([this] { return discovery().state().receivers.size() == 2; }));
    // The sheet is opened before the language changes, so the checks below cover labels that are
    // replaced while on screen.
    openSelector();
    runUntilComplete(registry_.read(appLocaleProvider)->loaded());
    runUntilComplete(registry_.read(appLocaleProvider)->select("ar"));
    const AppLocalizations& arabic = textsOf(registry_);
    // Makes sure the expected texts are the Arabic ones; otherwise the comparisons below could
    // hold without any relabelling.
    ASSERT_EQ(arabic.languageCode(), "ar");
    EXPECT_EQ(testing::accessibleNameOf(*inWindow("receivers.enter-ip")), arabic.enterIp());
    EXPECT_EQ(rescan().get_tooltip_text(), arabic.scanAgain());
    EXPECT_NE(testing::findByAccessibleName(window_, arabic.tvReady()), nullptr);
    // The default direction applies to the whole process, so it is set back below, or later tests
    // would be laid out from right to left.
    Gtk::Widget::set_default_direction(Gtk::TEXT_DIR_RTL);
    testing::showAndWaitForDraw(window_);
    testing::saveWindowScreenshot(window_, "receiver_selector_arabic");
    Gtk::Widget::set_default_direction(Gtk::TEXT_DIR_LTR);
}

TEST_F(ReceiverSelectorTest, ATapOutsideTheSheetClosesItAndOpensNoDialog) {
    ssdp_->answer({});
    openSelector();
    // In a window 780 pixels wide, 390 is the middle, and 60 is close to the top, out of the
    // sheet's reach.
    ASSERT_TRUE(testing::clickInWindow(window_, 390, 60));
    ASSERT_TRUE(testing::iterateUntil([this] { return !home_->bottomSheet().isOpen(); }));
    drainPendingEvents();
    EXPECT_EQ(toplevelWithId("receivers.manual-dialog"), nullptr);
}

TEST_F(ReceiverSelectorTest, TheManualDialogAddsTheTrimmedAddressAndSaysWhetherTheTvAnswered) {
    ssdp_->answer({});
    struct Case {
        bool reachable;
        const char* message;
    };
    // Both rounds type the same address, so the second one adds a receiver that is already listed.
    // It must still be probed, selected and reported with its own message.
    for (const Case c : {Case{true, "TV added and ready to cast."},
                         Case{false, "TV added (make sure it is turned on)."}}) {
        SCOPED_TRACE(c.message);
        // Set before Add is clicked, because the probe's answer decides which of the two messages
        // appears.
        prober_->reachable = c.reachable;
        ManualIpDialog& dialog = openManualDialog();
        EXPECT_TRUE(dialog.ipEntry().is_focus());
        EXPECT_EQ(dialog.ipEntry().get_text(), "");
        EXPECT_EQ(dialog.protocol(), CastProtocolType::googleCast);
        if (c.reachable) {
            // The families in their order, Google Cast first.
            auto model = dialog.protocolChoice().get_model();
            std::vector<std::string> entries;
            for (const auto& row : model->children()) {
                Glib::ustring text;
                // Column 0 of the model holds the text that the list shows.
                row.get_value(0, text);
                entries.push_back(text);
            }
            EXPECT_EQ(entries,
                      (std::vector<std::string>{"Android TV / Chromecast", "Apple TV / AirPlay",
                                                "Smart TV (Samsung, LG, Sony…)"}));
            testing::showAndWaitForDraw(dialog);
            testing::saveWindowScreenshot(dialog, "manual_ip_dialog");
        }

        // A blank address: Add does nothing and the dialog stays.
        dialog.ipEntry().set_text("   ");
        dialog.addButton().clicked();
        drainPendingEvents();
        EXPECT_EQ(toplevelWithId("receivers.manual-dialog"), &dialog);
        // A blank address has to be stopped before the probe, not merely kept out of the list.
        EXPECT_TRUE(prober_->probes.empty());

        dialog.ipEntry().set_text(" 192.168.1.5 ");
        dialog.addButton().clicked();
        // The message is compared as well as the bar's visibility, so the wait ends on this
        // round's result.
        ASSERT_TRUE(testing::iterateUntil([this, &c] {
            return home_->snackBar().isShowing() && home_->snackBar().message() == c.message;
        }));
        EXPECT_EQ(toplevelWithId("receivers.manual-dialog"), nullptr);
        ASSERT_EQ(prober_->probes.size(), 1u);
        EXPECT_EQ(prober_->probes[0].ip, "192.168.1.5");
        EXPECT_EQ(prober_->probes[0].name, "");
        EXPECT_EQ(discovery().state().selectedReceiverId, "googleCast:192.168.1.5:8009");
        EXPECT_EQ(pill_->label().get_text(), "Google Cast (192.168.1.5)");
        // The probes and the message are cleared so that the second round again counts from zero
        // and expects exactly 1 probe.
        prober_->probes.clear();
        home_->snackBar().dismiss();
    }
}

TEST_F(ReceiverSelectorTest, CancelAddsNothingAndTheChosenFamilyAndNameAreTrimmedAndKept) {
    ssdp_->answer({});
    ManualIpDialog& first = openManualDialog();
    // An address is typed first so that Cancel has something to throw away: neither a probe nor a
    // text in the next dialog may come of it.
    first.ipEntry().set_text("192.168.1.40");
    first.cancelButton().clicked();
    ASSERT_TRUE(
        testing::iterateUntil([] { return toplevelWithId("receivers.manual-dialog") == nullptr; }));
    drainPendingEvents();
    EXPECT_TRUE(prober_->probes.empty());

    // A new dialog starts empty.
    ManualIpDialog& dialog = openManualDialog();
    EXPECT_EQ(dialog.ipEntry().get_text(), "");
    dialog.ipEntry().set_text("192.168.1.40");
    // The entry is chosen by its id and not by its text, so this does not depend on the language
    // shown.
    dialog.protocolChoice().set_active_id("dlna");
    // The spaces at both ends go and those between the words stay, which leaves "Living Room TV".
    dialog.nameEntry().set_text("  Living Room TV ");
    dialog.addButton().clicked();
    ASSERT_TRUE(testing::iterateUntil([this] { return !prober_->probes.empty(); }));
    EXPECT_EQ(prober_->probes[0].protocol, CastProtocolType::dlna);
    EXPECT_EQ(prober_->probes[0].name, "Living Room TV");
    ASSERT_TRUE(
        testing::iterateUntil([this] { return pill_->label().get_text() == "Living Room TV"; }));
}

TEST_F(ReceiverSelectorTest, RemovingTheSelectedManualReceiverAsksFirstThenSelectsTheFirstLeft) {
    ssdp_->answer({dlnaReceiver("Kitchen", "192.168.1.31")});
    mdns_->found(castReceiver("Bedroom", "192.168.1.20"));
    runUntilComplete(
        discovery().addManualReceiver("192.168.1.5", "Attic", CastProtocolType::airPlay));
    // Checked without a wait: when the add completes, the new receiver is already the selected
    // one, and the button shows the name given to it.
    ASSERT_EQ(pill_->label().get_text(), "Attic");
    // Composed of protocol, address and the port 7000, which was not typed but comes with AirPlay.
    const std::string manualId = "airPlay:192.168.1.5:7000";

    // Pressing remove closes the sheet, so each call opens it anew. The result is null if no
    // dialog appeared, which the callers check before using it.
    auto pressRemove = [this, &manualId] {
        openSelector();
        testing::findAs<Gtk::Button>(window_, "receivers.remove." + manualId).clicked();
        EXPECT_FALSE(home_->bottomSheet().isOpen());
        EXPECT_TRUE(testing::iterateUntil(
            [] { return toplevelWithId("receivers.remove-dialog") != nullptr; }));
        return toplevelWithId("receivers.remove-dialog");
    };

    // Cancel keeps it.
    Gtk::Window* dialog = pressRemove();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->get_title(), "Remove this TV?");
    EXPECT_EQ(dynamic_cast<Gtk::Label&>(
                  *testing::findByAccessibleId(*dialog, "receivers.remove-dialog.body"))
                  .get_text(),
              "Do you want to remove \"Attic\" from your list?");
    testing::findAs<Gtk::Button>(*dialog, "receivers.remove-dialog.cancel").clicked();
    ASSERT_TRUE(
        testing::iterateUntil([] { return toplevelWithId("receivers.remove-dialog") == nullptr; }));
    // Lets a removal that was wrongly started finish, so that the count of 3 below means
    // something.
    drainPendingEvents();
    EXPECT_EQ(discovery().state().receivers.size(), 3u);
    EXPECT_FALSE(home_->snackBar().isShowing());

    // Remove takes it out; the first receiver left becomes the selected one.
    dialog = pressRemove();
    ASSERT_NE(dialog, nullptr);
    testing::findAs<Gtk::Button>(*dialog, "receivers.remove-dialog.remove").clicked();
    ASSERT_TRUE(testing::iterateUntil([this] { return home_->snackBar().isShowing(); }));
    EXPECT_EQ(home_->snackBar().message(), "TV removed.");
    EXPECT_EQ(discovery().state().receivers.size(), 2u);
    // Kitchen was found before Bedroom, yet Bedroom is selected: the first one left is taken in
    // the list's order, not in the order of arrival.
    EXPECT_EQ(pill_->label().get_text(), "Bedroom");
}

TEST_F(ReceiverSelectorTest, NothingIsAskedForADiscoveredOrAlreadyRemovedReceiver) {
    ssdp_->answer({dlnaReceiver("Kitchen", "192.168.1.31")});
    runUntilComplete(discovery().addManualReceiver("192.168.1.5", "", CastProtocolType::airPlay));
    // The removal is called directly with a context made by hand, because the sheet shows no
    // remove button for a discovered receiver.
    ReceiverSelectorContext context{registry_, home_->snackBar(), window_};

    // A discovered receiver: no dialog at all.
    runUntilComplete(confirmAndRemoveManualReceiver(context, discovery().state().receivers.back()));
    // Nobody answered a dialog, so the completed task itself shows that none was waited for, and
    // both receivers are still listed.
    EXPECT_EQ(discovery().state().receivers.size(), 2u);

    // Gone between the sheet and the confirmation: the answer changes nothing, says nothing.
    const TvReceiver manual = *discovery().state().selectedReceiver();
    // The task is kept and not awaited here, since it ends only after the dialog has been answered
    // and waiting now would block the test. `manual` is a copy, so it outlasts the removal from
    // the state below.
    auto removal = confirmAndRemoveManualReceiver(context, manual);
    ASSERT_TRUE(
        testing::iterateUntil([] { return toplevelWithId("receivers.remove-dialog") != nullptr; }));
    // Takes the receiver out while the question is still open, so the confirmation that follows
    // concerns an id that is no longer listed.
    ASSERT_TRUE(discovery().removeManualReceiver(manual.id));
    testing::findAs<Gtk::Button>(*toplevelWithId("receivers.remove-dialog"),
                                 "receivers.remove-dialog.remove")
        .clicked();
    runUntilComplete(std::move(removal));
    EXPECT_FALSE(home_->snackBar().isShowing());
}

TEST_F(ReceiverSelectorTest, TheButtonShrinksWithALongReceiverName) {
    mdns_->found(
        castReceiver("A receiver with a name far too long for a compact window", "192.168.1.20"));
    // The first scan stays unanswered here: an announced receiver is selected while searching goes
    // on, so waiting for a selection is enough to have the long name on the button.
    ASSERT_TRUE(testing::iterateUntil(
        [this] { return discovery().state().selectedReceiverId.has_value(); }));
    int minimum = 0;
    int natural = 0;
    // Measures the whole home screen, so a button that refused to shrink below its long name would
    // push the minimum over 460.
    home_->get_preferred_width(minimum, natural);
    EXPECT_LE(minimum, 460);
}

}  // namespace
}  // namespace pelora
