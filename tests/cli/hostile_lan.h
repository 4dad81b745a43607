#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "core/async/main_loop.h"
#include "features/discovery/network_namespace.h"
#include "features/discovery/ssdp_flooder.h"

namespace pelora::testing {

// A LAN with a hostile host on it: beside the front-end's namespace (given), one for the
// hostile host (10.232.1.2) and one for a real renderer (Debian's gmediarender,
// 10.232.2.2, named "Real TV"), each joined to the first by a veth pair.
class HostileLan {
  public:
    static constexpr const char* kHostileAddress = "10.232.1.2";

    explicit HostileLan(const NetworkNamespace& host) {
        const std::string id = std::to_string(getpid());
        tvInterface_ = "ht" + id + "b";
        ready_ = host.created() && hostile.created() && tv.created() &&
                 linkNamespaces(host, "hf" + id + "a", "10.232.1.1/24", hostile, "hf" + id + "b",
                                "10.232.1.2/24") &&
                 hostile.run({"route", "add", "default", "via", "10.232.1.1"}) &&
                 linkNamespaces(host, "ht" + id + "a", "10.232.2.1/24", tv, tvInterface_,
                                "10.232.2.2/24") &&
                 tv.run({"route", "add", "default", "via", "10.232.2.1"});
    }

    bool ready() const { return ready_; }

    // Starts the renderer; true once its description server listens.
    bool startRealRenderer() {
        renderer_ = BackgroundProcess(
            tv.exec({"gmediarender", "-I", tvInterface_, "-f", "Real TV", "-u",
                     "6f1c2e3a-1111-4d2b-9c3e-000000000001", "--gstout-audiosink=fakesink",
                     "--gstout-videosink=fakesink"}));
        return runUntil(
            [&] {
                std::string out;
                runCommand(tv.exec({"ss", "-Hltn", "src", "10.232.2.2"}), {}, &out);
                return !out.empty();
            },
            std::chrono::seconds(10));
    }

    // A flooder on the hostile host (see SsdpFlooder).
    std::unique_ptr<SsdpFlooder> flooder(long answersPerSearch, bool keepFlooding = false) const {
        EnterNamespace inHostile(hostile);
        return std::make_unique<SsdpFlooder>(kHostileAddress, answersPerSearch, keepFlooding);
    }

    NetworkNamespace hostile{"f"};
    NetworkNamespace tv{"t"};

  private:
    std::string tvInterface_;
    bool ready_ = false;
    BackgroundProcess renderer_;
};

}  // namespace pelora::testing
