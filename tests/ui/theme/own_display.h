/*
 * Starts a private X server in a child process, learns its display number through a pipe, and
 * points this process's environment at that display and at scratch directories. GTK is initialised
 * only after that, because it takes the display and directories from the environment. GoogleTest
 * calls SetUp before the first test and TearDown after the last, so all tests in the process share
 * the one server.
 */
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/main.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "support/scratch_dir.h"

namespace pelora::testing {

// The widget tests' own X server and scratch home, for the whole test process: an Xvfb
// started with -displayfd (so parallel test processes never share one), HOME and the
// XDG directories in a scratch directory, no accessibility bridge, then GTK.
class OwnDisplay : public ::testing::Environment {
  public:
    void SetUp() override {
        int pipeFds[2];
        ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
        const pid_t parent = getpid();
        server_ = fork();
        ASSERT_GE(server_, 0);
        if (server_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The death signal covers only a parent that dies after prctl. One that died earlier
            // is noticed here by its changed parent id.
            if (getppid() != parent) {
                _exit(127);
            }
            dup2(pipeFds[1], 3);
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten",
                   "tcp", "-nolisten", "unix", static_cast<char*>(nullptr));
            _exit(127);
        }
        // With this end left open, a server that fails to start would give no end of file, and the
        // read below would wait for its timeout.
        close(pipeFds[1]);
        std::string number;
        pollfd ready{pipeFds[0], POLLIN, 0};
        char c = 0;
        // Reads one byte at a time up to the newline, so "99\n" becomes ":99" below. The ten
        // seconds apply to each byte; a timeout or end of file also ends the loop.
        while (poll(&ready, 1, 10000) == 1 && read(pipeFds[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        close(pipeFds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";

        home_ = std::make_unique<ScratchDir>();
        for (const char* dir : {"home", "config", "data", "cache", "runtime"}) {
            std::filesystem::create_directories(home_->join(dir));
        }
        // The XDG rules want the runtime directory open to its owner alone.
        std::filesystem::permissions(home_->join("runtime"), std::filesystem::perms::owner_all);
        setenv("DISPLAY", (":" + number).c_str(), 1);
        setenv("HOME", home_->join("home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", home_->join("config").c_str(), 1);
        setenv("XDG_DATA_HOME", home_->join("data").c_str(), 1);
        setenv("XDG_CACHE_HOME", home_->join("cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", home_->join("runtime").c_str(), 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        // An inherited GTK_THEME would override the theme the tests set.
        unsetenv("GTK_THEME");
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        // No Gtk::Main object is created, so the gtkmm wrapper types have to be registered by
        // hand.
        Gtk::Main::init_gtkmm_internals();
        // The settings belong to the display, hence after initialisation. Without animations a
        // style change has its final colour at once instead of passing through a transition.
        g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
    }

    void TearDown() override {
        // The id stays -1 if no fork succeeded, and kill with -1 would signal every process the
        // user may reach. Waiting afterwards reaps the server before its home goes.
        if (server_ > 0) {
            kill(server_, SIGTERM);
            waitpid(server_, nullptr, 0);
        }
        home_.reset();
    }

  private:
    pid_t server_ = -1;
    std::unique_ptr<ScratchDir> home_;
};

}  // namespace pelora::testing
