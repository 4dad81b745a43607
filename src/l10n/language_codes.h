#pragma once

#include <string>
#include <string_view>

namespace pelora {

// A language code in canonical form: lower case, deprecated codes replaced by their
// current ones (iw → he, in → id, ji → yi, jw → jv, mo → ro). Only the language part
// is kept: "pt-BR", "pt_BR" and "PT" all give "pt".
std::string canonicalLanguageCode(std::string_view code);

}  // namespace pelora
