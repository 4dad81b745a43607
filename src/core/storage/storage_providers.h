/*
 * Defines a provider whose factory builds a TempStorageManager with its defaults, under the
 * platform's temporary directory.
 */
#pragma once

#include <memory>

#include "core/registry/providers.h"
#include "core/storage/temp_storage_manager.h"

namespace pelora {

inline const ServiceProvider<TempStorageManager> tempStorageManagerProvider{
    "tempStorageManagerProvider", [](Ref) { return std::make_shared<TempStorageManager>(); }};

}  // namespace pelora
