#include "core/error.h"

#include <string>

namespace kestrow {
namespace {

Error withPrefix(ErrorCode code, std::string_view prefix, std::string_view what) {
  std::string message;
  message.reserve(prefix.size() + what.size());
  message.append(prefix).append(what);
  return Error{code, std::move(message)};
}

}  // namespace

std::string_view errorCodeName(ErrorCode code) noexcept {
  switch (code) {
    case ErrorCode::Unsupported: return "Unsupported";
    case ErrorCode::PermissionDenied: return "PermissionDenied";
    case ErrorCode::BackendUnavailable: return "BackendUnavailable";
    case ErrorCode::InvalidArgument: return "InvalidArgument";
    case ErrorCode::MonitorNotFound: return "MonitorNotFound";
    case ErrorCode::WindowNotFound: return "WindowNotFound";
    case ErrorCode::UnmappableInput: return "UnmappableInput";
    case ErrorCode::CaptureFailed: return "CaptureFailed";
    case ErrorCode::EncodeFailed: return "EncodeFailed";
    case ErrorCode::IoError: return "IoError";
    case ErrorCode::PlatformError: return "PlatformError";
  }
  return "Unknown";
}

Error Error::unsupported(std::string_view what) {
  return withPrefix(ErrorCode::Unsupported, "Unsupported operation: ", what);
}
Error Error::permissionDenied(std::string_view what) {
  return withPrefix(ErrorCode::PermissionDenied, "Permission denied: ", what);
}
Error Error::invalidArgument(std::string_view what) {
  return withPrefix(ErrorCode::InvalidArgument, "Invalid argument: ", what);
}
Error Error::monitorNotFound(std::uint32_t monitorId) {
  return Error{ErrorCode::MonitorNotFound, "Monitor " + std::to_string(monitorId) + " not found"};
}
Error Error::windowNotFound(std::uint32_t windowId) {
  return Error{ErrorCode::WindowNotFound,
               "Window " + std::to_string(windowId) + " no longer exists on screen"};
}
Error Error::unmappableInput(std::string_view what) {
  return withPrefix(ErrorCode::UnmappableInput, "Cannot map input: ", what);
}
Error Error::captureFailed(std::string_view what) {
  return withPrefix(ErrorCode::CaptureFailed, "Screen capture failed: ", what);
}
Error Error::encodeFailed(std::string_view what) {
  return withPrefix(ErrorCode::EncodeFailed, "Encode failed: ", what);
}
Error Error::ioError(std::string_view what) { return withPrefix(ErrorCode::IoError, "I/O error: ", what); }
Error Error::platform(std::string_view text) { return Error{ErrorCode::PlatformError, std::string(text)}; }
Error Error::backendUnavailable(std::string_view message) {
  return Error{ErrorCode::BackendUnavailable, std::string(message)};
}

Error unsupported(std::string_view what) { return Error::unsupported(what); }

}  // namespace kestrow
