/*
 * Sorts failures into user-facing codes by rethrowing the exception and catching it by type. State
 * errors carry no finer type, so their message text is searched instead.
 */
#include "features/cast_protocols/domain/cast_error_mapper.h"

#include <algorithm>
#include <string>

#include "core/async/errors.h"
#include "core/utils/ascii_case.h"
#include "features/cast_protocols/domain/cast_exception.h"

namespace pelora {
namespace {

// A state failure says in words what was not ready.
CastErrorCode fromStateMessage(std::string_view text) {
    // Lower-casing makes the search ignore ASCII case: "Socket CASTV2 non connecté" contains
    // "socket" and gives tvUnreachable. "http" is tested first, so it wins when a message holds
    // both words.
    const std::string message = asciiLowerCase(text);
    if (message.find("http") != std::string::npos) {
        return CastErrorCode::localNetworkUnavailable;
    }
    if (message.find("socket") != std::string::npos || message.find("cast") != std::string::npos) {
        return CastErrorCode::tvUnreachable;
    }
    return CastErrorCode::unknownPlaybackError;
}

}  // namespace

CastErrorCode CastErrorMapper::fromException(const std::exception_ptr& failure) {
    // Rethrowing a null pointer is undefined behaviour, so it is answered beforehand.
    if (!failure) {
        return CastErrorCode::unknownPlaybackError;
    }
    try {
        // The throw never leaves this function, because the last handler catches whatever the
        // typed ones do not.
        std::rethrow_exception(failure);
    } catch (const CastException& e) {
        return e.code();
    } catch (const TimeoutError&) {
        return CastErrorCode::tvTimeout;
    } catch (const SocketError&) {
        return CastErrorCode::tvUnreachable;
    } catch (const TlsError&) {
        return CastErrorCode::tvUnreachable;
    } catch (const HttpProtocolError&) {
        return CastErrorCode::tvUnreachable;
    } catch (const FormatError&) {
        return CastErrorCode::tvRejectedMedia;
    } catch (const StateError& e) {
        return fromStateMessage(e.what());
    } catch (...) {
        return CastErrorCode::unknownPlaybackError;
    }
}

}  // namespace pelora
