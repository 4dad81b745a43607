/*
 * Maps a GError to an engine exception by its domain and, for GIO errors, by code and context.
 * translateGError only builds the exception and leaves the GError alone, while throwIfGError frees
 * the GError and throws the result. A domain without a mapping becomes a plain AppError with the
 * domain's name before the message.
 */
#include "core/async/gerror_translation.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <string>

#include "core/async/errors.h"

namespace pelora {
namespace {

// These codes give SocketError whatever the context, except NO_SPACE on a file.
// G_IO_ERROR_CONNECTION_CLOSED has the same value as G_IO_ERROR_BROKEN_PIPE, so a broken pipe
// lands here too.
bool isNetworkIoCode(int code) {
    switch (code) {
        case G_IO_ERROR_CONNECTION_REFUSED:
        case G_IO_ERROR_CONNECTION_CLOSED:
        case G_IO_ERROR_NOT_CONNECTED:
        case G_IO_ERROR_HOST_NOT_FOUND:
        case G_IO_ERROR_HOST_UNREACHABLE:
        case G_IO_ERROR_NETWORK_UNREACHABLE:
        case G_IO_ERROR_ADDRESS_IN_USE:
        case G_IO_ERROR_PROXY_FAILED:
        case G_IO_ERROR_PROXY_AUTH_FAILED:
        case G_IO_ERROR_PROXY_NEED_AUTH:
        case G_IO_ERROR_PROXY_NOT_ALLOWED:
        case G_IO_ERROR_WOULD_BLOCK:
        case G_IO_ERROR_MESSAGE_TOO_LARGE:
        case G_IO_ERROR_NO_SPACE:
            return true;
        default:
            return false;
    }
}

// Tested before the network codes and the context, so input cut short on a connection is a
// FormatError, not a SocketError.
bool isFormatIoCode(int code) {
    return code == G_IO_ERROR_INVALID_DATA || code == G_IO_ERROR_PARTIAL_INPUT;
}

template <typename E>
std::exception_ptr make(const std::string& message) {
    return std::make_exception_ptr(E(message));
}

}  // namespace

std::exception_ptr translateGError(const GError* error, ErrorContext context) {
    if (error == nullptr) {
        return nullptr;
    }
    // Building a std::string from a null pointer is undefined, hence the fallback to an empty
    // text.
    const std::string message = error->message ? error->message : "";
    const GQuark domain = error->domain;

    if (domain == G_IO_ERROR) {
        const int code = error->code;
        // Timeouts and cancellations are picked out first; otherwise the context fallback below
        // would turn them into socket or file failures.
        if (code == G_IO_ERROR_TIMED_OUT) {
            return make<TimeoutError>(message);
        }
        if (code == G_IO_ERROR_CANCELLED) {
            return make<CancelledError>(message);
        }
        if (isFormatIoCode(code)) {
            return make<FormatError>(message);
        }
        if (isNetworkIoCode(code)) {
            // NO_SPACE on a socket is ENOBUFS; on a file it is a full disk.
            if (code == G_IO_ERROR_NO_SPACE && context == ErrorContext::file) {
                return make<FileError>(message);
            }
            return make<SocketError>(message);
        }
        // The remaining codes depend on the context: G_IO_ERROR_FAILED gives SocketError for
        // network, but FileError for both file and generic.
        if (context == ErrorContext::network) {
            return make<SocketError>(message);
        }
        return make<FileError>(message);
    }
    if (domain == G_RESOLVER_ERROR) {
        return make<SocketError>(message);
    }
    if (domain == G_TLS_ERROR) {
        return make<TlsError>(message);
    }
    if (domain == SOUP_SESSION_ERROR) {
        return make<HttpProtocolError>(message);
    }
    if (domain == G_FILE_ERROR) {
        return make<FileError>(message);
    }
    if (domain == G_CONVERT_ERROR || domain == G_MARKUP_ERROR || domain == G_KEY_FILE_ERROR ||
        domain == G_REGEX_ERROR || domain == G_VARIANT_PARSE_ERROR) {
        return make<FormatError>(message);
    }
    return make<AppError>(std::string(g_quark_to_string(domain)) + ": " + message);
}

void throwIfGError(GError* error, ErrorContext context) {
    if (error == nullptr) {
        return;
    }
    // The translation copies the message, so the GError can be freed before the throw, after which
    // no line here would run.
    std::exception_ptr translated = translateGError(error, context);
    g_error_free(error);
    std::rethrow_exception(translated);
}

}  // namespace pelora
