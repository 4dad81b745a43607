/*
 * Checks which exception type a GError turns into, given its domain, its code and the context of
 * the operation. A helper builds an error, translates it, rethrows the result and reports whether
 * it was caught as the expected type with its message intact. The last test covers the variant
 * that throws directly.
 */
#include "core/async/gerror_translation.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <string>

#include "core/async/errors.h"

namespace pelora {
namespace {

// True when the translation can be caught as E and still carries the original text. The catch also
// accepts classes derived from E, so a pass proves the category, not the exact class.
template <typename E>
bool translatesTo(GQuark domain, int code, ErrorContext context) {
    GError* error = g_error_new_literal(domain, code, "détail");
    auto translated = translateGError(error, context);
    // Freed before the rethrow, so the exception must hold its own copy of the message.
    g_error_free(error);
    try {
        std::rethrow_exception(translated);
    } catch (const E& e) {
        return std::string(e.what()).find("détail") != std::string::npos;
    } catch (...) {
        // Another exception type makes the helper return false, so a wrong category shows up as a
        // failed expectation on the calling line instead of aborting the test.
        return false;
    }
}

TEST(GErrorTranslation, EachDomainBecomesItsCategory) {
    using C = ErrorContext;
    EXPECT_TRUE(translatesTo<TimeoutError>(G_IO_ERROR, G_IO_ERROR_TIMED_OUT, C::network));
    EXPECT_TRUE(translatesTo<CancelledError>(G_IO_ERROR, G_IO_ERROR_CANCELLED, C::network));
    // The file context is deliberate: a specific connection code outweighs it and still gives a
    // SocketError.
    EXPECT_TRUE(translatesTo<SocketError>(G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, C::file));
    EXPECT_TRUE(translatesTo<SocketError>(G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, C::generic));
    EXPECT_TRUE(translatesTo<SocketError>(G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, C::generic));
    EXPECT_TRUE(translatesTo<SocketError>(G_IO_ERROR, G_IO_ERROR_BROKEN_PIPE, C::generic));
    // The generic code depends on what was being done.
    EXPECT_TRUE(translatesTo<SocketError>(G_IO_ERROR, G_IO_ERROR_FAILED, C::network));
    // The same code as the line above with another context gives another type; the codes below it,
    // such as NOT_FOUND, give a FileError even in the generic context.
    EXPECT_TRUE(translatesTo<FileError>(G_IO_ERROR, G_IO_ERROR_FAILED, C::file));
    EXPECT_TRUE(translatesTo<FileError>(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, C::generic));
    EXPECT_TRUE(translatesTo<FileError>(G_IO_ERROR, G_IO_ERROR_NO_SPACE, C::file));
    EXPECT_TRUE(translatesTo<FormatError>(G_IO_ERROR, G_IO_ERROR_INVALID_DATA, C::network));
    EXPECT_TRUE(
        translatesTo<SocketError>(G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, C::network));
    EXPECT_TRUE(translatesTo<TlsError>(G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE, C::network));
    EXPECT_TRUE(translatesTo<TlsError>(G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, C::network));
    EXPECT_TRUE(translatesTo<TlsError>(G_TLS_ERROR, G_TLS_ERROR_UNAVAILABLE, C::network));
    EXPECT_TRUE(translatesTo<HttpProtocolError>(SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_PARSING,
                                                C::network));
    EXPECT_TRUE(translatesTo<HttpProtocolError>(SOUP_SESSION_ERROR,
                                                SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS, C::network));
    EXPECT_TRUE(translatesTo<FormatError>(G_MARKUP_ERROR, G_MARKUP_ERROR_PARSE, C::generic));
    EXPECT_TRUE(
        translatesTo<FormatError>(G_CONVERT_ERROR, G_CONVERT_ERROR_ILLEGAL_SEQUENCE, C::file));
    EXPECT_TRUE(translatesTo<FileError>(G_FILE_ERROR, G_FILE_ERROR_ACCES, C::file));
    // For a D-Bus error the test asks for no more than the general AppError.
    EXPECT_TRUE(translatesTo<AppError>(G_DBUS_ERROR, G_DBUS_ERROR_FAILED, C::generic));
}

TEST(GErrorTranslation, ThrowIfGErrorFreesAndThrowsOnlyOnError) {
    EXPECT_NO_THROW(throwIfGError(nullptr, ErrorContext::network));
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "lent");
    // The error is not freed here because throwIfGError takes it over, unlike translateGError,
    // which leaves that to its caller.
    EXPECT_THROW(throwIfGError(error, ErrorContext::network), TimeoutError);
}

}  // namespace
}  // namespace pelora
