/*
 * Checks which CastErrorCode each kind of failure becomes, and how a CastException presents its
 * code and text. Failures travel as std::exception_ptr, the form the mapper takes; they are built
 * either directly or by translating a GError, so the GError rows exercise the translation and the
 * mapping together.
 */
#include "features/cast_protocols/domain/cast_error_mapper.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/async/errors.h"
#include "core/async/gerror_translation.h"
#include "features/cast_protocols/domain/cast_exception.h"

namespace pelora {
namespace {

// Builds the exception pointer without throwing. E must be constructible from a std::string.
template <typename E>
std::exception_ptr failure(const std::string& message = "failure") {
    return std::make_exception_ptr(E(message));
}

// The GError is freed before the result is returned, so the translated exception has to stand on
// its own.
std::exception_ptr fromGError(GQuark domain, int code) {
    GError* error = g_error_new_literal(domain, code, "simulated");
    std::exception_ptr translated = translateGError(error, ErrorContext::network);
    g_error_free(error);
    return translated;
}

TEST(CastErrorMapperTest, MapsEveryFailureCategory) {
    struct Case {
        std::string name;
        std::exception_ptr failure;
        CastErrorCode expected;
    };
    // The rows fix where the message matters. "socket" or "Cast" in a StateError leads to
    // tvUnreachable, but "Socket cancelled" in a CancelledError and "HTTP root missing" in a
    // FileError still give unknownPlaybackError. A CastException keeps its own code even when its
    // text speaks of a timeout. The last rows cover a thrown int and a null pointer, which must
    // map to a code too.
    const std::vector<Case> cases = {
        {"cast exception keeps its code",
         std::make_exception_ptr(
             CastException(CastErrorCode::airPlayPinRequired, "HTTP socket timeout")),
         CastErrorCode::airPlayPinRequired},
        {"cast exception with file code",
         std::make_exception_ptr(CastException(CastErrorCode::fileNotFound, "")),
         CastErrorCode::fileNotFound},
        {"timeout", failure<TimeoutError>(), CastErrorCode::tvTimeout},
        {"socket", failure<SocketError>(), CastErrorCode::tvUnreachable},
        {"tls", failure<TlsError>(), CastErrorCode::tvUnreachable},
        {"http protocol", failure<HttpProtocolError>(), CastErrorCode::tvUnreachable},
        {"format", failure<FormatError>("XML parse error"), CastErrorCode::tvRejectedMedia},
        {"gio timeout", fromGError(G_IO_ERROR, G_IO_ERROR_TIMED_OUT), CastErrorCode::tvTimeout},
        {"gio refused", fromGError(G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED),
         CastErrorCode::tvUnreachable},
        {"tls handshake", fromGError(G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE),
         CastErrorCode::tvUnreachable},
        {"state: socket after lower-casing", failure<StateError>("Socket CASTV2 non connecté"),
         CastErrorCode::tvUnreachable},
        {"state: cast", failure<StateError>("session Cast fermée"), CastErrorCode::tvUnreachable},
        {"state: http tested before socket", failure<StateError>("HTTP server down, socket closed"),
         CastErrorCode::localNetworkUnavailable},
        {"state: other message", failure<StateError>("pas prêt"),
         CastErrorCode::unknownPlaybackError},
        {"cancelled", failure<CancelledError>("Socket cancelled"),
         CastErrorCode::unknownPlaybackError},
        {"file", failure<FileError>("HTTP root missing"), CastErrorCode::unknownPlaybackError},
        {"standard exception", failure<std::runtime_error>("socket"),
         CastErrorCode::unknownPlaybackError},
        {"not an exception", std::make_exception_ptr(42), CastErrorCode::unknownPlaybackError},
        {"no failure", nullptr, CastErrorCode::unknownPlaybackError},
    };
    // EXPECT_EQ lets the remaining rows run after a mismatch, and the row's name tells which one
    // failed.
    for (const Case& c : cases) {
        EXPECT_EQ(CastErrorMapper::fromException(c.failure), c.expected) << c.name;
    }
}

// what() joins code name and message, as in "CastException(tvTimeout: DLNA SOAP Play HTTP 500)",
// while message() returns the bare text. The names are spelled out here, so renaming a code's text
// form breaks this test.
TEST(CastExceptionTest, TextFormNamesTheCodeAndIsAnAppError) {
    const std::vector<std::pair<CastErrorCode, std::string>> names = {
        {CastErrorCode::noVideoSelected, "noVideoSelected"},
        {CastErrorCode::noTvSelected, "noTvSelected"},
        {CastErrorCode::fileNotFound, "fileNotFound"},
        {CastErrorCode::tvUnreachable, "tvUnreachable"},
        {CastErrorCode::tvTimeout, "tvTimeout"},
        {CastErrorCode::airPlayPinRequired, "airPlayPinRequired"},
        {CastErrorCode::tvRejectedMedia, "tvRejectedMedia"},
        {CastErrorCode::videoPreparationFailed, "videoPreparationFailed"},
        {CastErrorCode::localNetworkUnavailable, "localNetworkUnavailable"},
        {CastErrorCode::unknownPlaybackError, "unknownPlaybackError"},
    };
    for (const auto& [code, name] : names) {
        const CastException e(code, "DLNA SOAP Play HTTP 500");
        EXPECT_EQ(std::string(e.what()), "CastException(" + name + ": DLNA SOAP Play HTTP 500)");
        EXPECT_EQ(e.code(), code);
        EXPECT_EQ(e.message(), "DLNA SOAP Play HTTP 500");
    }
    // EXPECT_THROW accepts derived types, so this passes only if a handler for AppError also
    // catches a CastException.
    EXPECT_THROW(throw CastException(CastErrorCode::tvRejectedMedia, "x"), AppError);
}

}  // namespace
}  // namespace pelora
