#include "app/linux_desktop_integration_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/async/main_loop.h"
#include "support/file_contents.h"
#include "support/scratch_dir.h"

namespace pelora {
namespace {

using testing::inodeOf;
using testing::readFile;
using testing::resourceBytes;

using Service = LinuxDesktopIntegrationService;

bool exists(const std::string& path) {
    return std::filesystem::exists(path);
}

// A scratch home, an AppImage path, and stand-ins for the two cache tools on PATH that
// record each call ("name arguments...") in a log.
class DesktopIntegrationTest : public ::testing::Test {
  protected:
    // The bin directory must exist before the scripts are written into it. The home directory is
    // left for the service to create.
    DesktopIntegrationTest() {
        std::filesystem::create_directories(bin());
        installTool("update-desktop-database");
        installTool("gtk-update-icon-cache");
        environment = {
            {"HOME", home()}, {"APPIMAGE", "/opt/apps/Pelora.AppImage"}, {"PATH", bin()}};
    }

    std::string home() const { return scratch.join("home"); }
    std::string bin() const { return scratch.join("bin"); }
    std::string dataHome() const { return home() + "/.local/share"; }
    std::string entryPath() const { return dataHome() + "/applications/net.quenlo.pelora.desktop"; }
    std::string iconPath() const {
        return dataHome() + "/icons/hicolor/512x512/apps/net.quenlo.pelora.png";
    }
    std::string markerPath() const { return home() + "/.config/pelora/no_desktop_integration"; }

    // Writes a shell script that logs its own name and arguments, then ends with exitCode. A
    // second call for the same name overwrites the script, so a test can turn a working tool into
    // a failing one.
    void installTool(const std::string& name, int exitCode = 0) const {
        const std::string path = bin() + "/" + name;
        std::ofstream(path) << "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> '"
                            << scratch.join("calls.log") << "'\nexit " << exitCode << "\n";
        // The stream creates the file without execute permission, and the tool could not be run
        // without it.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }

    // Gives an empty list when no tool has run, since the log does not exist then and the first
    // getline fails. The log is not cleared between steps, so the counts in a test add up.
    std::vector<std::string> toolCalls() const {
        std::vector<std::string> lines;
        std::ifstream in(scratch.join("calls.log"));
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    // Lists the two calls in the order they must happen, because the tests compare it with the
    // whole log.
    std::vector<std::string> refreshCalls() const {
        return {"update-desktop-database -q " + dataHome() + "/applications",
                "gtk-update-icon-cache -q -t -f " + dataHome() + "/icons/hicolor"};
    }

    bool install() { return runUntilComplete(Service::install(environment)); }
    bool uninstall() { return runUntilComplete(Service::uninstall(environment)); }
    bool isIntegrated() { return runUntilComplete(Service::isIntegrated(environment)); }
    void autoIntegrate() { runUntilComplete(Service::ensureAutoIntegrated(environment)); }

    testing::ScratchDir scratch;
    EnvironmentMap environment;
};

TEST_F(DesktopIntegrationTest, InstallWritesTheEntryAndTheIconThenRefreshesBothCaches) {
    ASSERT_TRUE(install());

    EXPECT_EQ(readFile(entryPath()),
              "[Desktop Entry]\n"
              "Version=1.0\n"
              "Type=Application\n"
              "Name=Pelora\n"
              "Comment=Diffusez vos vidéos locales vers votre TV (Google Cast, AirPlay, DLNA)\n"
              "Exec=\"/opt/apps/Pelora.AppImage\" %U\n"
              "Icon=net.quenlo.pelora\n"
              "Terminal=false\n"
              "Categories=AudioVideo;Video;Player;\n"
              "MimeType=video/mp4;video/x-m4v;video/x-matroska;video/x-msvideo;video/"
              "quicktime;video/webm;video/mp2t;video/x-ms-wmv;video/x-flv;video/mpeg;"
              "video/3gpp;video/ogg;\n"
              "StartupWMClass=net.quenlo.pelora\n");

    // Without an icon of the AppImage's own, the built-in 512 x 512 PNG is written.
    const std::string icon = readFile(iconPath());
    EXPECT_EQ(icon, resourceBytes(Service::kIconResource));
    // The length is checked first, as substr throws when its start lies past the end. A PNG's
    // width and height fill bytes 16 to 23, after the 8-byte signature and the 8 bytes of length
    // and type that open the first chunk.
    ASSERT_GE(icon.size(), 24u);
    EXPECT_EQ(icon.substr(0, 8), "\x89PNG\r\n\x1a\n");
    // Both sizes are big-endian: the bytes 0, 0, 2, 0 mean 2 * 256 = 512. The explicit length of 8
    // keeps the zero bytes, at which the string would otherwise end.
    EXPECT_EQ(icon.substr(16, 8), std::string("\0\0\x02\0\0\0\x02\0", 8));  // 512 x 512

    EXPECT_EQ(toolCalls(), refreshCalls());
    EXPECT_TRUE(isIntegrated());
}

TEST_F(DesktopIntegrationTest, ExecLineQuotesTheAppImagePathWithItsSpecialCharactersEscaped) {
    // Inside the quotes a backslash goes before a double quote, a backtick, a dollar sign and a
    // backslash, while a percent sign is doubled because it starts a field code such as %U. The
    // last case has all five characters in a row.
    const struct {
        std::string appImage;
        std::string exec;
    } cases[] = {
        {"/home/me/My Apps/Pelora.AppImage", R"(Exec="/home/me/My Apps/Pelora.AppImage" %U)"},
        {R"(/a/say "hi".AppImage)", R"(Exec="/a/say \"hi\".AppImage" %U)"},
        {"/a/$HOME/p.AppImage", R"(Exec="/a/\$HOME/p.AppImage" %U)"},
        {"/a/`id`.AppImage", R"(Exec="/a/\`id\`.AppImage" %U)"},
        {"/a/100%.AppImage", R"(Exec="/a/100%%.AppImage" %U)"},
        {R"(/a/back\slash.AppImage)", R"(Exec="/a/back\\slash.AppImage" %U)"},
        {R"(/a/\"$`%.AppImage)", R"(Exec="/a/\\\"\$\`%%.AppImage" %U)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.appImage);
        environment["APPIMAGE"] = c.appImage;
        ASSERT_TRUE(install());
        std::istringstream entry(readFile(entryPath()));
        std::string line;
        // Exec is the sixth line, after the group header, Version, Type, Name and Comment, so the
        // sixth read leaves it in line.
        for (int i = 0; i < 6; ++i) {
            std::getline(entry, line);
        }
        EXPECT_EQ(line, c.exec);
    }
}

TEST_F(DesktopIntegrationTest, ARestartKeepsAnUnchangedEntryButRewritesTheIconAndRefreshesAgain) {
    ASSERT_TRUE(install());
    // A file left alone keeps its inode number, while one replaced by a new file gets another;
    // this tells the two apart even when the contents are equal.
    const ino_t entryInode = inodeOf(entryPath());
    const ino_t iconInode = inodeOf(iconPath());

    autoIntegrate();
    EXPECT_EQ(inodeOf(entryPath()), entryInode);
    EXPECT_NE(inodeOf(iconPath()), iconInode);
    // Two calls from install and two from the restart.
    EXPECT_EQ(toolCalls().size(), 4u);

    // The AppImage moved: the next start points the entry at the new place.
    environment["APPIMAGE"] = "/home/me/Downloads/Pelora.AppImage";
    autoIntegrate();
    EXPECT_NE(readFile(entryPath()).find("Exec=\"/home/me/Downloads/Pelora.AppImage\" %U\n"),
              std::string::npos);
}

TEST_F(DesktopIntegrationTest, SwitchingOffLeavesAMarkerThatLaterStartsRespectUntilSwitchedOn) {
    ASSERT_TRUE(install());
    ASSERT_TRUE(uninstall());
    EXPECT_FALSE(exists(entryPath()));
    EXPECT_FALSE(exists(iconPath()));
    EXPECT_EQ(readFile(markerPath()), "disabled\n");
    EXPECT_FALSE(isIntegrated());
    // Uninstalling refreshes both caches too, which brings the two calls of install to four.
    EXPECT_EQ(toolCalls().size(), 4u);

    autoIntegrate();
    EXPECT_FALSE(exists(entryPath()));
    EXPECT_FALSE(exists(iconPath()));

    // An entry put back from outside does not override the marker either.
    ASSERT_TRUE(install());
    ASSERT_TRUE(exists(entryPath()));
    EXPECT_FALSE(exists(markerPath()));
    // The install above removed the marker, so it is put back by hand to have the entry and the
    // marker present together.
    std::ofstream(markerPath()) << "disabled\n";
    const ino_t iconInode = inodeOf(iconPath());
    autoIntegrate();
    EXPECT_EQ(inodeOf(iconPath()), iconInode);
    // Two calls each for the first install, the uninstall and the second install; neither
    // automatic start added one.
    EXPECT_EQ(toolCalls().size(), 6u);
}

TEST_F(DesktopIntegrationTest, DirectoriesComeFromTheXdgVariablesAndFallBackToHomeWhenEmpty) {
    environment["XDG_DATA_HOME"] = scratch.join("data");
    environment["XDG_CONFIG_HOME"] = scratch.join("config");
    EXPECT_EQ(Service::desktopEntryFile(environment),
              scratch.join("data") + "/applications/net.quenlo.pelora.desktop");
    EXPECT_EQ(Service::iconFile(environment),
              scratch.join("data") + "/icons/hicolor/512x512/apps/net.quenlo.pelora.png");
    // Succeeds with nothing installed, and the marker it writes shows that the configuration
    // directory is followed as well.
    ASSERT_TRUE(uninstall());
    EXPECT_EQ(readFile(scratch.join("config") + "/pelora/no_desktop_integration"), "disabled\n");

    // A variable that is set but empty counts as unset; taken literally, it would give paths
    // starting at the root directory.
    environment["XDG_DATA_HOME"] = "";
    environment["XDG_CONFIG_HOME"] = "";
    EXPECT_EQ(Service::desktopEntryFile(environment), entryPath());
    EXPECT_EQ(Service::iconFile(environment), iconPath());
    EXPECT_EQ(Service::optOutMarkerFile(environment), markerPath());
}

TEST_F(DesktopIntegrationTest, TheAppImagesOwnIconIsPreferredWhenItHasOne) {
    const std::string appDir = scratch.join("mount");
    std::filesystem::create_directories(appDir);
    // The mounted directory holds no icon yet, so the first install falls back to the built-in
    // one.
    environment["APPDIR"] = appDir;
    ASSERT_TRUE(install());
    EXPECT_EQ(readFile(iconPath()), resourceBytes(Service::kIconResource));

    std::ofstream(appDir + "/net.quenlo.pelora.png") << "bundled icon";
    ASSERT_TRUE(install());
    EXPECT_EQ(readFile(iconPath()), "bundled icon");
}

TEST_F(DesktopIntegrationTest, OutsideAnAppImageNothingIsWritten) {
    // The empty string is a variable set to nothing, and the null pointer one that is not set at
    // all.
    for (const char* appImage : std::initializer_list<const char*>{"", nullptr}) {
        if (appImage) {
            environment["APPIMAGE"] = appImage;
        } else {
            environment.erase("APPIMAGE");
        }
        EXPECT_FALSE(Service::isRunningAsAppImage(environment));
        autoIntegrate();
        EXPECT_FALSE(install());
    }
    // The fixture never creates the home directory, so its absence shows that not even an empty
    // directory was made.
    EXPECT_FALSE(exists(home()));
    EXPECT_TRUE(toolCalls().empty());
}

TEST_F(DesktopIntegrationTest, WithoutAnyHomeThereAreNoFilesAndUninstallDoesNothing) {
    environment.erase("HOME");
    EXPECT_FALSE(Service::desktopEntryFile(environment));
    EXPECT_FALSE(Service::iconFile(environment));
    EXPECT_FALSE(Service::optOutMarkerFile(environment));
    EXPECT_FALSE(install());
    // With no paths there is nothing to remove, which counts as success, while install has nowhere
    // to write and fails.
    EXPECT_TRUE(uninstall());
    EXPECT_FALSE(isIntegrated());
    EXPECT_TRUE(toolCalls().empty());
}

TEST_F(DesktopIntegrationTest, MissingOrFailingCacheToolsDoNotChangeTheResult) {
    std::filesystem::remove(bin() + "/update-desktop-database");
    ASSERT_TRUE(install());
    // Only the second expected call is logged: a missing first tool does not keep the icon cache
    // from being refreshed.
    EXPECT_EQ(toolCalls(), std::vector<std::string>{refreshCalls()[1]});

    installTool("update-desktop-database", 1);
    installTool("gtk-update-icon-cache", 3);
    ASSERT_TRUE(uninstall());
    EXPECT_EQ(toolCalls().size(), 3u);

    environment["PATH"] = "";
    EXPECT_TRUE(install());
}

TEST_F(DesktopIntegrationTest, AFileErrorFailsTheOperationAndKeepsWhatWasWritten) {
    // The applications directory cannot be created: the icon is already in place.
    std::filesystem::create_directories(dataHome());
    // A plain file with the directory's name makes its creation fail even for root.
    std::ofstream(dataHome() + "/applications") << "not a directory";
    EXPECT_FALSE(install());
    EXPECT_TRUE(exists(iconPath()));
    // The caches are refreshed only after the files are written, so a failed write means no call.
    EXPECT_TRUE(toolCalls().empty());

    // The marker cannot be written: the entry and the icon are already gone.
    std::filesystem::remove(dataHome() + "/applications");
    std::filesystem::create_directories(home() + "/.config");
    std::ofstream(home() + "/.config/pelora") << "not a directory";
    EXPECT_FALSE(uninstall());
    EXPECT_FALSE(exists(iconPath()));
}

}  // namespace
}  // namespace pelora
