#pragma once

#include <glib.h>

#include <exception>

namespace pelora {

// What kind of operation produced a GError. The same generic GIO code (for example
// G_IO_ERROR_FAILED) means a socket failure on a connection and a file failure on disk.
enum class ErrorContext { network, file, generic };

// The one place where GLib, GIO, TLS, resolver and libsoup errors become the
// engine's failure categories. The GError is not freed.
std::exception_ptr translateGError(const GError* error, ErrorContext context);

// Throws the translated failure and frees the GError. Does nothing when error is null.
void throwIfGError(GError* error, ErrorContext context);

}  // namespace pelora
