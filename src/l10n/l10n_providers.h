#pragma once

#include <memory>

#include "core/registry/providers.h"
#include "l10n/catalogue_holder.h"
#include "l10n/locale_environment.h"

namespace pelora {

// The catalogue holder for the process's system locale.
inline const ServiceProvider<CatalogueHolder> catalogueHolderProvider{
    "catalogueHolderProvider", [](Ref) {
        return std::make_shared<CatalogueHolder>(LocaleEnvironment::fromProcess().messagesLocale());
    }};

}  // namespace pelora
