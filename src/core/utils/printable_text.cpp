/*
 * Repairs the bytes into valid UTF-8 first, because the GLib functions that then walk the text
 * character by character require it.
 */
#include "core/utils/printable_text.h"

#include <glib.h>

#include "core/utils/glib_string.h"

namespace pelora {
namespace {

constexpr std::string_view kReplacement = "\uFFFD";

bool isBlankControl(gunichar c) {
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::string printableText(std::string_view bytes) {
    const std::string valid =
        takeGlibString(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
    std::string text;
    text.reserve(valid.size());
    // Stopping at NUL loses no text: given an explicit length, the repair has already replaced
    // embedded NUL bytes.
    for (const char* p = valid.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        // These blanks are control characters too, so they must be tested before the general case.
        if (isBlankControl(c)) {
            text += ' ';
        } else if (g_unichar_iscntrl(c)) {
            text += kReplacement;
        } else {
            text.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
        }
    }
    return text;
}

}  // namespace pelora
