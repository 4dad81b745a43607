/*
 * Builds the settings page, keeps it in step with the program's state and handles its opening and
 * closing. The constructor lays out the sections through the build methods and then starts a
 * watch, which gathers a SettingsPageModel from the providers and passes it to showModel. Controls
 * do not change the page themselves: they call a provider or a receiver operation, and the new
 * look arrives with the next model. The static show hands the page to the home screen and waits on
 * closed_, which the destructor completes.
 */
#include "ui/screens/settings/advanced_info_dialog.h"

#include <gio/gio.h>

#include "core/network/network_providers.h"
#include "features/discovery/application/discovery_providers.h"
#include "features/playlist/application/playlist_providers.h"
#include "features/preferences/application/preferences_providers.h"
#include "l10n/supported_languages.h"
#include "ui/screens/home/home_screen.h"
#include "ui/screens/receiver_selector/receiver_selector_bar.h"
#include "ui/support/accessible.h"
#include "ui/support/signal_block.h"
#include "ui/support/ui_providers.h"
#include "ui/theme/app_icons.h"

namespace pelora {

namespace {

// One legal link: the name goes into the address and the accessible id, while the label is a
// pointer to a text method, so that the words can be fetched again in whatever language is
// current.
struct LegalPage {
    const char* name;
    std::string (AppLocalizations::*label)() const;
};
constexpr std::array<LegalPage, 3> kLegalPages = {{
    {"privacy", &AppLocalizations::privacyPolicy},
    {"terms", &AppLocalizations::termsOfService},
    {"legal", &AppLocalizations::legalNotice},
}};

constexpr std::string_view kChevron = "go-next-symbolic";

// Collects in one value what showModel needs. A provider read here must also be named in the watch
// at the end of the constructor, or the page would not follow its changes. languageId is the entry
// to select in the language list, languageCode the language of the texts.
SettingsPageModel settingsPageModel(Registry& registry) {
    const AppLocalizations& texts = textsOf(registry);
    return {.palette = registry.read(accentPaletteProvider)->state(),
            .languageId = languageEntryId(registry.read(appLocaleProvider)->state()),
            .languageCode = texts.languageCode(),
            .server = serverRowLook(registry.read(localServerStatusProvider), texts),
            .receiver = receiverRowLook(registry.read(discoveryProvider)->state(), texts),
            .video = selectedVideoRows(registry.read(playlistProvider)->state(), texts)};
}

}  // namespace

void openWithDesktop(const std::string& url) {
    // The call returns without waiting for the handler to start, and with no callback given its
    // result goes nowhere.
    g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, nullptr, nullptr);
}

// The page starts unrevealed; show() slides it in. watch_ is the last member, so it is created
// after the widgets and destroyed before them.
AdvancedInfoDialog::AdvancedInfoDialog(Registry& registry, HomeScreen& home,
                                       AdvancedInfoOptions options)
    : registry_(registry),
      home_(home),
      options_(std::move(options)),
      addTvRow_(std::string(AppIcons::link), std::string(kChevron)),
      watch_(registry, settingsPageModel,
             [this](const SettingsPageModel& model) { showModel(model); }) {
    set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_LEFT);
    set_transition_duration(250);
    setAccessibleId(*this, "settings.page");
    page_.get_style_context()->add_class("page");
    page_.get_style_context()->add_class("settings-page");

    titleBar_.get_style_context()->add_class("title-bar");
    back_.set_relief(Gtk::RELIEF_NONE);
    back_.get_style_context()->add_class("icon-button");
    backIcon_.set_from_icon_name(std::string(AppIcons::back), Gtk::ICON_SIZE_BUTTON);
    back_.add(backIcon_);
    setAccessibleId(back_, "settings.back");
    back_.signal_clicked().connect([this] { goBack(); });
    title_.get_style_context()->add_class("settings-title");
    title_.set_ellipsize(Pango::ELLIPSIZE_END);
    title_.set_xalign(0);
    titleBar_.pack_start(back_, Gtk::PACK_SHRINK);
    titleBar_.pack_start(title_, Gtk::PACK_EXPAND_WIDGET);
    page_.pack_start(titleBar_, Gtk::PACK_SHRINK);

    content_.get_style_context()->add_class("settings-content");
    buildAppearance();
    buildServer();
    buildVideo();
    buildLegal();
    credits_.set_text("Pelora • QUENLO");
    credits_.get_style_context()->add_class("settings-credits");
    engineNotice_.set_line_wrap(true);
    engineNotice_.set_justify(Gtk::JUSTIFY_CENTER);
    engineNotice_.get_style_context()->add_class("caption");
    content_.pack_start(credits_, Gtk::PACK_SHRINK);
    content_.pack_start(engineNotice_, Gtk::PACK_SHRINK);

    clamp_.add(content_);
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller_.add(clamp_);
    page_.pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);
    add(page_);
    // Comes before the watch starts, so that the model has the last word on which rows and buttons
    // are visible.
    page_.show_all();

    watch_.on(accentPaletteProvider)
        .on(appLocaleProvider)
        .on(localizationsProvider)
        .on(localServerStatusProvider)
        .on(discoveryProvider)
        .on(playlistProvider)
        .start();
}

// Completing closed_ here ends the wait in show() whichever way the page is destroyed. The key
// handler sits on the window, which can outlive the page, so it has to be disconnected by hand.
AdvancedInfoDialog::~AdvancedInfoDialog() {
    escape_.disconnect();
    closed_.complete();
}

void AdvancedInfoDialog::buildAppearance() {
    content_.pack_start(appearanceHeader_, Gtk::PACK_SHRINK);
    accentRow_.get_style_context()->add_class("settings-row");
    accentCaption_.set_xalign(0);
    accentCaption_.get_style_context()->add_class("caption");
    chips_.set_selection_mode(Gtk::SELECTION_NONE);
    chips_.set_homogeneous(false);
    // Lets all chips share one line when there is room; a narrower page wraps them.
    chips_.set_max_children_per_line(kAllAccentPalettes.size());
    chips_.set_column_spacing(8);
    chips_.set_row_spacing(8);
    for (std::size_t i = 0; i < kAllAccentPalettes.size(); ++i) {
        const AppAccentPalette palette = kAllAccentPalettes[i];
        // The flow box owns the chip; chipButtons_ only points to it, at the same index as its
        // palette, which showModel relies on.
        auto* chip = Gtk::make_managed<AccentChip>(palette);
        chip->signal_clicked().connect(
            [this, palette] { registry_.read(accentPaletteProvider)->select(palette).detach(); });
        chips_.add(*chip);
        chipButtons_[i] = chip;
    }
    accentRow_.pack_start(accentCaption_, Gtk::PACK_SHRINK);
    accentRow_.pack_start(chips_, Gtk::PACK_SHRINK);
    appearanceCard_.addRow(accentRow_);

    languageRow_.get_style_context()->add_class("settings-row");
    languageIcon_.set_from_icon_name(std::string(AppIcons::globe), Gtk::ICON_SIZE_LARGE_TOOLBAR);
    languageIcon_.get_style_context()->add_class("accent-icon");
    languageLabel_.set_xalign(0);
    languageLabel_.set_ellipsize(Pango::ELLIPSIZE_END);
    languageChoice_.set_valign(Gtk::ALIGN_CENTER);
    setAccessibleId(languageChoice_, "settings.language");
    languageRow_.pack_start(languageIcon_, Gtk::PACK_SHRINK);
    languageRow_.pack_start(languageLabel_, Gtk::PACK_EXPAND_WIDGET);
    languageRow_.pack_end(languageChoice_, Gtk::PACK_SHRINK);
    // The signal is emitted when code changes the selection as well as when the user does, so
    // showTexts and showModel block this connection while they touch the list.
    languageChanged_ = languageChoice_.signal_changed().connect([this] {
        const std::string id = languageChoice_.get_active_id();
        // The id is empty when no entry is active, which is not a choice.
        if (id.empty()) {
            return;
        }
        // The system entry is passed on as no code at all; an entry with the id "fr" would pass
        // "fr".
        std::optional<std::string> code;
        if (id != kSystemLanguageId) {
            code = id;
        }
        registry_.read(appLocaleProvider)->select(code).detach();
    });
    appearanceCard_.addRow(languageRow_);

    // Decided once, when the page is built. Elsewhere integration_ stays null, and its users have
    // to check for that.
    if (LinuxDesktopIntegrationService::isRunningAsAppImage(options_.environment)) {
        integration_ = std::make_unique<AppImageIntegrationTile>(options_.environment);
        appearanceCard_.addRow(*integration_);
    }
    content_.pack_start(appearanceCard_, Gtk::PACK_SHRINK);
}

void AdvancedInfoDialog::buildServer() {
    content_.pack_start(serverHeader_, Gtk::PACK_SHRINK);
    setAccessibleId(serverRow_.value(), "settings.server");
    setAccessibleId(serverRow_.trailingButton(), "settings.server.copy");
    serverRow_.trailingButton().signal_clicked().connect([this] {
        // Reads the address that the latest model left in copyableUrl_; with none there is nothing
        // to copy and no message.
        if (!copyableUrl_) {
            return;
        }
        Gtk::Clipboard::get()->set_text(*copyableUrl_);
        home_.snackBar().showMessage(textsOf(registry_).serverAddressCopied());
    });
    setAccessibleId(receiverRow_.value(), "settings.receiver");
    setAccessibleId(receiverRow_.trailingButton(), "settings.receiver.remove");
    receiverRow_.trailingButton().signal_clicked().connect([this] {
        // Takes the receiver selected at the moment of the click, not one remembered from the last
        // model; with none selected the click does nothing.
        if (auto selected = registry_.read(discoveryProvider)->state().selectedReceiver()) {
            // The home screen outlives the page: the dialog may stay after going back.
            confirmAndRemoveManualReceiver({registry_, home_.snackBar(), home_}, *selected)
                .detach();
        }
    });
    setAccessibleId(addTvRow_, "settings.add-tv");
    addTvRow_.signal_clicked().connect([this] {
        showManualIpDialog({registry_, home_.snackBar(), home_}).detach();
    });
    serverCard_.addRow(serverRow_);
    serverCard_.addRow(receiverRow_);
    serverCard_.addRow(addTvRow_);
    content_.pack_start(serverCard_, Gtk::PACK_SHRINK);
}

// Both rows are built here whatever is selected; showModel decides later whether the codec row is
// visible.
void AdvancedInfoDialog::buildVideo() {
    content_.pack_start(videoHeader_, Gtk::PACK_SHRINK);
    setAccessibleId(modeRow_.value(), "settings.video");
    setAccessibleId(codecRow_.value(), "settings.codecs");
    videoCard_.addRow(modeRow_);
    videoCard_.addRow(codecRow_);
    content_.pack_start(videoCard_, Gtk::PACK_SHRINK);
}

void AdvancedInfoDialog::buildLegal() {
    content_.pack_start(legalHeader_, Gtk::PACK_SHRINK);
    for (std::size_t i = 0; i < kLegalPages.size(); ++i) {
        auto* row = Gtk::make_managed<ActionRow>(std::string(AppIcons::externalLink),
                                                 std::string(kChevron));
        setAccessibleId(*row, std::string("settings.legal.") + kLegalPages[i].name);
        // The pointer leads into the constant table, so the handler can keep it for as long as the
        // row exists.
        const char* name = kLegalPages[i].name;
        // The language is looked up at the click, so the link follows a language change without
        // the row being rebuilt.
        row->signal_clicked().connect([this, name] {
            options_.openUrl(
                legalPageUrl(options_.legalBaseUrl, name, textsOf(registry_).languageCode()));
        });
        legalRows_[i] = row;
        legalCard_.addRow(*row);
    }
    content_.pack_start(legalCard_, Gtk::PACK_SHRINK);
}

// Sets the words that depend on the language alone, which is why showModel calls it only when the
// language changes. Labels that depend on other state as well are set in showModel.
void AdvancedInfoDialog::showTexts(const AppLocalizations& texts) {
    title_.set_text(texts.advancedInfo());
    setIconButtonText(back_, texts.back());
    appearanceHeader_.showTitle(texts.appearance());
    accentCaption_.set_text(texts.accentColor());
    languageLabel_.set_text(texts.language());
    setAccessibleName(languageChoice_, texts.language());
    {
        // Emptying a list that has an active entry emits the changed signal, which must not reach
        // the handler as if the user had chosen. Afterwards no entry is active until showModel
        // selects one.
        SignalBlock block{&languageChanged_};
        languageChoice_.remove_all();
        languageChoice_.append(std::string(kSystemLanguageId), texts.languageSystem());
        for (const SupportedLanguage& language : kSupportedLanguages) {
            languageChoice_.append(std::string(language.code), std::string(language.label));
        }
    }
    if (integration_) {
        integration_->showTexts(texts.languageCode());
    }
    serverHeader_.showTitle(texts.localServerWifi());
    addTvRow_.showLabel(texts.addTvByIp());
    videoHeader_.showTitle(texts.selectedVideo());
    legalHeader_.showTitle(texts.legalAndPrivacy());
    for (std::size_t i = 0; i < kLegalPages.size(); ++i) {
        // The inner parentheses are needed: the label is first bound to texts as a method and only
        // then called.
        legalRows_[i]->showLabel((texts.*kLegalPages[i].label)());
    }
    engineNotice_.set_text(texts.mediaEngineNotice());
}

// Writes the whole model to the page at each change, apart from the texts tied to the language.
// These come first, since the language list must have its entries before one can be selected by
// id.
void AdvancedInfoDialog::showModel(const SettingsPageModel& model) {
    const AppLocalizations& texts = textsOf(registry_);
    // shownLanguage_ starts empty, so the first model that carries a language code fills in the
    // texts.
    if (model.languageCode != shownLanguage_) {
        showTexts(texts);
        shownLanguage_ = model.languageCode;
    }
    // Paired with kAllAccentPalettes by position, so the names must stand in that order, and a
    // palette added there needs its name here.
    const std::array<std::string, 6> paletteLabels = {texts.colorAmber(),  texts.colorCoral(),
                                                      texts.colorMint(),   texts.colorViolet(),
                                                      texts.colorCopper(), texts.colorCyan()};
    for (std::size_t i = 0; i < chipButtons_.size(); ++i) {
        chipButtons_[i]->showLook(paletteLabels[i], kAllAccentPalettes[i] == model.palette);
    }
    {
        // Without the block, selecting the entry would run the handler and send the same language
        // back to the provider as a new choice.
        SignalBlock block{&languageChanged_};
        languageChoice_.set_active_id(model.languageId);
    }

    serverRow_.showLook(model.server.row);
    // Kept for the copy button, whose handler runs long after this model has gone.
    copyableUrl_ = model.server.copyableUrl;
    serverRow_.showTrailingButton("edit-copy-symbolic", texts.copyAddress(),
                                  model.server.copyableUrl.has_value());
    receiverRow_.showLook(model.receiver.row);
    receiverRow_.showTrailingButton(std::string(AppIcons::trash), texts.removeTv(),
                                    model.receiver.removableId.has_value());

    // Needs at least one video row in the model. A second one is the codec row: with one entry it
    // is hidden and keeps its old text, with two it is shown and updated.
    modeRow_.showLook(model.video.front());
    videoCard_.setRowVisible(codecRow_, model.video.size() > 1);
    if (model.video.size() > 1) {
        codecRow_.showLook(model.video[1]);
    }
}

void AdvancedInfoDialog::goBack() {
    // The home screen owns the page and may destroy it in this call, so nothing of the page is
    // used afterwards.
    home_.closePage();
}

Task<void> AdvancedInfoDialog::show(Registry& registry, HomeScreen& home,
                                    AdvancedInfoOptions options) {
    if (home.page() != nullptr) {
        co_return;
    }
    auto page = std::make_unique<AdvancedInfoDialog>(registry, home, std::move(options));
    // The page is about to be given away and may be gone when the wait ends, so the coroutine
    // keeps its own copy of the completer.
    Completer<void> closed = page->closed_;
    // Taken before the move below, which leaves the pointer empty.
    AdvancedInfoDialog& shown = *page;
    home.showPage(std::move(page));
    // A revealer slides only while it is mapped, so revealing comes after the page has been put in
    // the home screen; done earlier, the page would appear at once.
    shown.set_reveal_child(true);
    // Escape goes back, wherever the focus is in the window.
    if (auto* window = dynamic_cast<Gtk::Window*>(home.get_toplevel())) {
        // Connected ahead of the window's own key handling, which would pass the key to the
        // focused widget first. The handler captures home, not the page, and returning true stops
        // Escape from going further.
        shown.escape_ = window->signal_key_press_event().connect(
            [&home](GdkEventKey* event) {
                if (event->keyval == GDK_KEY_Escape && home.page() != nullptr) {
                    home.closePage();
                    return true;
                }
                return false;
            },
            false);
    }
    // Moves the keyboard focus from the home screen underneath onto the page.
    shown.back_.grab_focus();
    co_await closed.future();
}

}  // namespace pelora
