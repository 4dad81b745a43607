#pragma once

#include <glib.h>

#include <memory>
#include <string>

namespace pelora {

struct GFreeDeleter {
    void operator()(gpointer memory) const { g_free(memory); }
};

// Owns a string that GLib allocated (a "transfer full" gchar*) and frees it with g_free.
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

// The text of a string that GLib allocated, which is freed; empty for null.
inline std::string takeGlibString(gchar* owned) {
    const GCharPtr text(owned);
    return text ? std::string(text.get()) : std::string();
}

// The same for a buffer of a known length, which may hold NUL bytes.
inline std::string takeGlibString(gchar* owned, gsize length) {
    const GCharPtr text(owned);
    return text ? std::string(text.get(), length) : std::string();
}

}  // namespace pelora
