#pragma once

#include <stdexcept>
#include <string>

namespace pelora {

// Failure categories shared by the whole engine. Components raise the category
// that describes what went wrong; the playback session maps them to user-facing
// codes. Every category derives from AppError so callers can catch them together.
class AppError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// An awaited operation exceeded its time limit.
class TimeoutError : public AppError {
  public:
    using AppError::AppError;
};

// Connection refused or reset, unreachable host, failed read or write, name resolution.
class SocketError : public AppError {
  public:
    using AppError::AppError;
};

// TLS handshake, certificate or any other TLS failure.
class TlsError : public AppError {
  public:
    using AppError::AppError;
};

// A malformed or cut-off HTTP exchange, a failed redirect.
class HttpProtocolError : public AppError {
  public:
    using AppError::AppError;
};

// A parse or decoding failure: text, number, JSON, XML, binary frames.
class FormatError : public AppError {
  public:
    using AppError::AppError;
};

// An operation used in a state that does not allow it. The message matters:
// callers classify it by the words it contains.
class StateError : public AppError {
  public:
    using AppError::AppError;
};

// The operation was abandoned through its cancellable.
class CancelledError : public AppError {
  public:
    using AppError::AppError;
};

// A local file-system operation failed (missing file, permissions, full disk).
class FileError : public AppError {
  public:
    using AppError::AppError;
};

// Short text of any failure, for log lines.
std::string describeException(const std::exception_ptr& error);

}  // namespace pelora
