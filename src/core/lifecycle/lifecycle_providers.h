#pragma once

#include <memory>

#include "core/lifecycle/mobile_background_service.h"
#include "core/lifecycle/wakelock_service.h"
#include "core/registry/providers.h"

namespace pelora {

// Where the keep-awake finds the desktop's inhibit portal; tests override it.
inline const ServiceProvider<WakelockOptions> wakelockOptionsProvider{
    "wakelockOptionsProvider", [](Ref) { return std::make_shared<WakelockOptions>(); }};

// The screen keep-awake; released when the registry is torn down.
inline const ServiceProvider<WakelockService> wakelockServiceProvider{
    "wakelockServiceProvider", [](Ref ref) {
        auto service = std::make_shared<WakelockService>(*ref.read(wakelockOptionsProvider));
        ref.onDispose([service] { service->setEnabled(false).detach(); });
        return service;
    }};

inline const ServiceProvider<MobileBackgroundService> mobileBackgroundServiceProvider{
    "mobileBackgroundServiceProvider", [](Ref ref) {
        auto service = std::make_shared<MobileBackgroundService>();
        ref.onDispose([service] { service->stop().detach(); });
        return service;
    }};

}  // namespace pelora
