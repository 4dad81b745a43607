#pragma once

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/utils/glib_string.h"

namespace pelora::testing {

// Runs a command to its end; true when it exited with status 0.
inline bool runCommand(const std::vector<std::string>& argv,
                       const std::vector<std::string>& extraEnv = {},
                       std::string* output = nullptr) {
    std::vector<gchar*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<gchar*>(a.c_str()));
    }
    args.push_back(nullptr);
    gchar** env = g_get_environ();
    for (const auto& e : extraEnv) {
        const auto eq = e.find('=');
        env = g_environ_setenv(env, e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), TRUE);
    }
    gchar* out = nullptr;
    gint status = -1;
    const gboolean spawned = g_spawn_sync(
        nullptr, args.data(), env, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
        nullptr, nullptr, &out, nullptr, &status, nullptr);
    g_strfreev(env);
    const GCharPtr owned(out);
    if (output != nullptr && owned) {
        *output = owned.get();
    }
    return spawned && g_spawn_check_wait_status(status, nullptr);
}

// A process started in the background, stopped (SIGTERM, then SIGKILL) and reaped
// when the object goes away.
class BackgroundProcess {
  public:
    BackgroundProcess() = default;
    BackgroundProcess(const std::vector<std::string>& argv,
                      const std::vector<std::string>& extraEnv = {}) {
        std::vector<gchar*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<gchar*>(a.c_str()));
        }
        args.push_back(nullptr);
        gchar** env = g_get_environ();
        for (const auto& e : extraEnv) {
            const auto eq = e.find('=');
            env = g_environ_setenv(env, e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), TRUE);
        }
        GError* error = nullptr;
        g_spawn_async(nullptr, args.data(), env,
                      GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                  G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                      nullptr, nullptr, &pid_, &error);
        g_strfreev(env);
        if (error != nullptr) {
            ADD_FAILURE() << "cannot start " << argv.front() << ": " << error->message;
            g_error_free(error);
            pid_ = 0;
        }
    }
    BackgroundProcess(BackgroundProcess&& other) noexcept : pid_(std::exchange(other.pid_, 0)) {}
    BackgroundProcess& operator=(BackgroundProcess&& other) noexcept {
        if (this != &other) {
            stop();
            pid_ = std::exchange(other.pid_, 0);
        }
        return *this;
    }
    ~BackgroundProcess() { stop(); }

    bool running() const {
        if (pid_ == 0) {
            return false;
        }
        int status = 0;
        return waitpid(pid_, &status, WNOHANG) == 0;
    }

    void stop() {
        if (pid_ == 0) {
            return;
        }
        const GPid pid = std::exchange(pid_, 0);
        kill(pid, SIGTERM);
        for (int i = 0; i < 200; ++i) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) != 0) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }

  private:
    GPid pid_ = 0;
};

// A network namespace of its own, deleted with the object. Names carry the process id
// so that concurrent test processes never meet, and a random part: a killed test leaves
// its namespace behind, and a later process given the same id must not trip over it.
class NetworkNamespace {
  public:
    explicit NetworkNamespace(const std::string& suffix)
        : name_("pelora" + std::to_string(getpid()) + "-" + std::to_string(g_random_int()) +
                suffix) {
        created_ = runCommand({"ip", "netns", "add", name_});
        if (!created_) {
            ADD_FAILURE() << "cannot create network namespace " << name_
                          << " (the test needs root)";
            return;
        }
        run({"link", "set", "lo", "up"});
    }
    ~NetworkNamespace() {
        if (created_) {
            runCommand({"ip", "netns", "del", name_});
        }
    }
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    const std::string& name() const { return name_; }
    bool created() const { return created_; }

    // Runs `ip ARGS...` inside this namespace.
    bool run(std::vector<std::string> ipArgs) const {
        ipArgs.insert(ipArgs.begin(), {"ip", "-n", name_});
        const bool ok = runCommand(ipArgs);
        if (!ok) {
            std::string text;
            for (const auto& a : ipArgs) {
                text += a + " ";
            }
            ADD_FAILURE() << "failed: " << text;
        }
        return ok;
    }

    // The argument list that runs `argv` inside this namespace.
    std::vector<std::string> exec(std::vector<std::string> argv) const {
        argv.insert(argv.begin(), {"ip", "netns", "exec", name_});
        return argv;
    }

  private:
    std::string name_;
    bool created_ = false;
};

// Joins two namespaces with a veth pair and gives each end an address (CIDR form).
inline bool linkNamespaces(const NetworkNamespace& a, const std::string& aInterface,
                           const std::string& aAddress, const NetworkNamespace& b,
                           const std::string& bInterface, const std::string& bAddress) {
    return runCommand({"ip", "link", "add", aInterface, "netns", a.name(), "type", "veth", "peer",
                       "name", bInterface, "netns", b.name()}) &&
           a.run({"addr", "add", aAddress, "dev", aInterface}) &&
           b.run({"addr", "add", bAddress, "dev", bInterface}) &&
           a.run({"link", "set", aInterface, "up"}) && b.run({"link", "set", bInterface, "up"});
}

// Moves the calling thread into a namespace for the object's life. Sockets opened
// meanwhile stay in that namespace after the thread has left it.
class EnterNamespace {
  public:
    explicit EnterNamespace(const NetworkNamespace& ns) {
        original_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = open(("/run/netns/" + ns.name()).c_str(), O_RDONLY | O_CLOEXEC);
        entered_ = original_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
        if (target >= 0) {
            close(target);
        }
        if (!entered_) {
            ADD_FAILURE() << "cannot enter network namespace " << ns.name();
        }
    }
    ~EnterNamespace() {
        if (entered_ && setns(original_, CLONE_NEWNET) != 0) {
            ADD_FAILURE() << "cannot return to the original network namespace";
        }
        if (original_ >= 0) {
            close(original_);
        }
    }
    EnterNamespace(const EnterNamespace&) = delete;
    EnterNamespace& operator=(const EnterNamespace&) = delete;

  private:
    int original_ = -1;
    bool entered_ = false;
};

// Open file descriptors of this process.
inline int openDescriptorCount() {
    GDir* dir = g_dir_open("/proc/self/fd", 0, nullptr);
    int count = 0;
    while (dir != nullptr && g_dir_read_name(dir) != nullptr) {
        ++count;
    }
    if (dir != nullptr) {
        g_dir_close(dir);
    }
    return count;
}

}  // namespace pelora::testing
