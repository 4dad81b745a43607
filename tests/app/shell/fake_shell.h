/*
 * Stands in for the desktop window and the system tray in tests. The window turns requests into
 * short strings in calls, in order, while its flags mirror the resulting state; the tray keeps
 * only the latest icon and menu. requestClose() and click() play the user by notifying the
 * listeners that the service registered, and the fail flags make a request throw.
 */
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "app/shell/tray_service.h"
#include "app/shell/window_manager.h"
#include "core/async/listener_list.h"

namespace pelora::testing {

// A window that records what the shell asked of it, in order.
class FakeWindowManager : public WindowManager {
  public:
    void applyOptions(const WindowOptions& options) override {
        calls.push_back("options");
        applied = options;
    }
    void setPreventClose(bool prevent) override {
        calls.push_back(prevent ? "preventClose" : "allowClose");
        preventClose = prevent;
    }
    void show() override {
        calls.push_back("show");
        visible = true;
    }
    void hide() override {
        calls.push_back("hide");
        visible = false;
    }
    void focus() override { calls.push_back("focus"); }
    void minimize() override { calls.push_back("minimize"); }
    bool isVisible() const override { return visible; }
    void setSize(int w, int h) override {
        if (failResize) {
            // Thrown before the call is recorded, so a failed resize leaves no trace in calls.
            throw std::runtime_error("no window");
        }
        calls.push_back("size " + std::to_string(w) + "x" + std::to_string(h));
    }
    void setAlwaysOnTop(bool above) override { calls.push_back(above ? "above" : "notAbove"); }
    void destroy() override {
        calls.push_back("destroy");
        destroyed = true;
    }
    Subscription onCloseRequested(std::function<void()> listener) override {
        return closeListeners.add(std::move(listener));
    }

    // Only tells the listeners: neither preventClose nor destroyed changes here, so the window
    // stays until a listener calls destroy().
    void requestClose() { closeListeners.notify(); }

    std::vector<std::string> calls;
    WindowOptions applied;
    bool preventClose = false;
    bool visible = false;
    bool destroyed = false;
    bool failResize = false;
    ListenerList<> closeListeners;
};

class FakeTray : public TrayService {
  public:
    void setIcon(const std::string& path) override {
        if (failIcon) {
            // icon and menu keep their earlier values when this throws.
            throw std::runtime_error("no tray");
        }
        icon = path;
    }
    void setContextMenu(const std::vector<TrayMenuItem>& items) override { menu = items; }
    void destroy() override { destroyed = true; }
    Subscription onMenuItemClick(std::function<void(const std::string&)> listener) override {
        return clicks.add(std::move(listener));
    }
    bool hasHost() const override { return host; }

    void click(const std::string& key) { clicks.notify(key); }

    std::string icon;
    std::vector<TrayMenuItem> menu;
    bool destroyed = false;
    bool failIcon = false;
    // Read on each hasHost() call, so a test can change it after the service is built.
    bool host = true;
    ListenerList<const std::string&> clicks;
};

}  // namespace pelora::testing
