#pragma once

#include <gtkmm.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "app/linux_desktop_integration_service.h"
#include "core/async/completer.h"
#include "core/async/task.h"
#include "core/registry/registry.h"
#include "core/storage/installed_files.h"
#include "ui/screens/settings/accent_chip.h"
#include "ui/screens/settings/app_image_integration_tile.h"
#include "ui/screens/settings/settings_page_model.h"
#include "ui/screens/settings/settings_rows.h"
#include "ui/support/model_watch.h"

namespace pelora {

class HomeScreen;

// Opens an address with the desktop's default handler (the browser for a web page);
// failures are ignored.
void openWithDesktop(const std::string& url);

// What the settings page reads from outside the registry; tests give their own.
struct AdvancedInfoOptions {
    // What the desktop integration row reads: whether this is an AppImage, the data home.
    EnvironmentMap environment = LinuxDesktopIntegrationService::processEnvironment();
    // Legal pages base address, without a trailing slash.
    std::string legalBaseUrl = legalPagesBaseUrl();
    std::function<void(const std::string&)> openUrl = openWithDesktop;
};

// The program's settings page: appearance (accent, language, desktop integration),
// the local server and the selected receiver, the selected video, legal links and
// credits. It slides over the home screen; its back button or Escape returns.
class AdvancedInfoDialog : public Gtk::Revealer {
  public:
    AdvancedInfoDialog(Registry& registry, HomeScreen& home, AdvancedInfoOptions options);
    ~AdvancedInfoDialog() override;

    // Opens a new page over home and completes when the user has gone back (or the home
    // screen went). Does nothing while a page is already open.
    static Task<void> show(Registry& registry, HomeScreen& home, AdvancedInfoOptions options);

    Gtk::Button& backButton() { return back_; }
    AppImageIntegrationTile* integrationTile() { return integration_.get(); }

  private:
    void showModel(const SettingsPageModel& model);
    void showTexts(const AppLocalizations& texts);
    void buildAppearance();
    void buildServer();
    void buildVideo();
    void buildLegal();
    void goBack();

    Registry& registry_;
    HomeScreen& home_;
    AdvancedInfoOptions options_;
    Completer<void> closed_;
    std::string shownLanguage_;

    Gtk::Box page_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Box titleBar_{Gtk::ORIENTATION_HORIZONTAL, 8};
    Gtk::Button back_;
    Gtk::Image backIcon_;
    Gtk::Label title_;
    Gtk::ScrolledWindow scroller_;
    MaxWidthBin clamp_{640};
    Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 8};

    SectionHeader appearanceHeader_;
    SettingsCard appearanceCard_;
    Gtk::Box accentRow_{Gtk::ORIENTATION_VERTICAL, 8};
    Gtk::Label accentCaption_;
    Gtk::FlowBox chips_;
    std::array<AccentChip*, kAllAccentPalettes.size()> chipButtons_{};
    Gtk::Box languageRow_{Gtk::ORIENTATION_HORIZONTAL, 12};
    Gtk::Image languageIcon_;
    Gtk::Label languageLabel_;
    Gtk::ComboBoxText languageChoice_;
    sigc::connection languageChanged_;
    std::unique_ptr<AppImageIntegrationTile> integration_;

    SectionHeader serverHeader_;
    SettingsCard serverCard_;
    InfoRow serverRow_;
    InfoRow receiverRow_;
    ActionRow addTvRow_;
    std::optional<std::string> copyableUrl_;

    SectionHeader videoHeader_;
    SettingsCard videoCard_;
    InfoRow modeRow_;
    InfoRow codecRow_;

    SectionHeader legalHeader_;
    SettingsCard legalCard_;
    std::array<ActionRow*, 3> legalRows_{};

    Gtk::Label credits_;
    Gtk::Label engineNotice_;

    sigc::connection escape_;
    ModelWatch<SettingsPageModel> watch_;
};

}  // namespace pelora
