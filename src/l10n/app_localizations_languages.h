#pragma once

#include <memory>
#include <string_view>

#include "l10n/app_localizations.h"

namespace pelora {

// The catalogue in each supported language. The texts live in the data files of
// src/l10n/catalogue, one per language, compiled into the program.
class AppLocalizationsAr final : public AppLocalizations {
  public:
    AppLocalizationsAr() : AppLocalizations("ar") {}
};

class AppLocalizationsDe final : public AppLocalizations {
  public:
    AppLocalizationsDe() : AppLocalizations("de") {}
};

class AppLocalizationsEn final : public AppLocalizations {
  public:
    AppLocalizationsEn() : AppLocalizations("en") {}
};

class AppLocalizationsEs final : public AppLocalizations {
  public:
    AppLocalizationsEs() : AppLocalizations("es") {}
};

class AppLocalizationsFr final : public AppLocalizations {
  public:
    AppLocalizationsFr() : AppLocalizations("fr") {}
};

class AppLocalizationsHi final : public AppLocalizations {
  public:
    AppLocalizationsHi() : AppLocalizations("hi") {}
};

class AppLocalizationsPt final : public AppLocalizations {
  public:
    AppLocalizationsPt() : AppLocalizations("pt") {}
};

class AppLocalizationsZh final : public AppLocalizations {
  public:
    AppLocalizationsZh() : AppLocalizations("zh") {}
};

// The catalogue for a locale's language ("fr", "pt_BR.UTF-8", "iw" → none). Region and
// script are ignored. Throws std::invalid_argument naming the locale when its language
// is not supported; check with isSupportedLanguage first.
std::shared_ptr<const AppLocalizations> lookupAppLocalizations(std::string_view locale);

}  // namespace pelora
