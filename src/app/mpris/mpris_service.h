#pragma once

#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/mpris/mpris_player_properties.h"
#include "app/mpris/mpris_shell_hooks.h"
#include "core/async/gobject_ptr.h"
#include "core/async/subscription.h"
#include "core/async/task.h"
#include "core/registry/registry.h"

namespace pelora {

struct MprisOptions {
    // The bus to appear on; absent: the desktop's session bus.
    std::optional<std::string> busAddress{};
    std::string busName = "org.mpris.MediaPlayer2.pelora";
    // A position that moves by more than this at once was moved by a seek, wherever it
    // was asked for; clients hear of it through Seeked.
    std::chrono::milliseconds seekDetection = std::chrono::seconds(3);
};

// The player the desktop's media keys, media controls and command-line clients drive:
// exports the media player interfaces on the session bus and forwards every call to the
// playback session, the playlist and the application root. It keeps only what the bus
// protocol needs: the properties last announced, so that a change is announced once and
// a position tick not at all.
class MprisService : public std::enable_shared_from_this<MprisService> {
  public:
    static constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
    static constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
    static constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";

    MprisService(Registry& registry, MprisShellHooks hooks, MprisOptions options = {});
    ~MprisService();
    MprisService(const MprisService&) = delete;
    MprisService& operator=(const MprisService&) = delete;

    // Connects to the bus, exports the player and asks for its name. Without a bus it
    // does nothing; it never raises.
    Task<void> start();
    // Withdraws the player from the bus and stops watching the state holders.
    void stop();

    bool isExported() const { return playerObject_ != 0; }

  private:
    struct Callbacks;

    void watchStates();
    MprisPlayerProperties currentProperties();
    void onSessionChanged(const CastSessionState& previous, const CastSessionState& next);
    void announceChanges();
    void emitSeeked(std::int64_t position);

    void onRootCall(const std::string& method, GDBusMethodInvocation* invocation);
    void onPlayerCall(const std::string& method, GVariant* parameters,
                      GDBusMethodInvocation* invocation);
    void seekBy(std::int64_t offset);
    void seekTo(std::int64_t position);
    void setPosition(const std::string& trackId, std::int64_t position);
    void openUri(const std::string& uri, GDBusMethodInvocation* invocation);
    GVariant* rootProperty(const std::string& name);
    GVariant* playerProperty(const std::string& name);
    bool setPlayerProperty(const std::string& name, GVariant* value, GError** error);

    Registry& registry_;
    MprisShellHooks hooks_;
    MprisOptions options_;
    bool stopped_ = false;
    GObjectPtr<GDBusConnection> bus_;
    GDBusNodeInfo* nodes_ = nullptr;
    guint rootObject_ = 0;
    guint playerObject_ = 0;
    guint nameOwner_ = 0;
    Subscription sessionSubscription_;
    Subscription playlistSubscription_;
    Subscription discoverySubscription_;
    // A seek asked for here is under way: its position change is a seek, however small.
    bool seekRequested_ = false;
    // What PropertiesChanged last told the bus.
    std::optional<MprisPlayerProperties> announced_;
};

}  // namespace pelora
