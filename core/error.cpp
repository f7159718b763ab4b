/*
 * Builds Error values and maps codes to text. Both lookups expand the KESTROW_ERROR_CODES table
 * into switch cases, so a code added there gets its name and prefix here without further edits.
 * Factories for prefixed codes go through withPrefix, which puts the table's prefix before the
 * caller's text; the others compose the whole message themselves.
 */
#include "core/error.h"

#include <string>

namespace kestrow {
namespace {

// InvalidArgument with "bad size" gives "Invalid argument: bad size". Reserving the summed length
// first means the two appends need no regrowth.
Error withPrefix(ErrorCode code, std::string_view what) {
  const std::string_view prefix = errorCodePrefix(code);
  std::string message;
  message.reserve(prefix.size() + what.size());
  message.append(prefix).append(what);
  return Error{code, std::move(message)};
}

}  // namespace

std::string_view errorCodeName(ErrorCode code) noexcept {
  switch (code) {
#define KESTROW_ERROR_NAME(name, number, prefix) \
  case ErrorCode::name:                         \
    return #name;
    KESTROW_ERROR_CODES(KESTROW_ERROR_NAME)
#undef KESTROW_ERROR_NAME
  }
  // Reached only when code holds a number outside the table, such as 12 cast to ErrorCode.
  return "Unknown";
}

std::string_view errorCodePrefix(ErrorCode code) noexcept {
  switch (code) {
#define KESTROW_ERROR_PREFIX(name, number, prefix) \
  case ErrorCode::name:                           \
    return prefix;
    KESTROW_ERROR_CODES(KESTROW_ERROR_PREFIX)
#undef KESTROW_ERROR_PREFIX
  }
  return {};
}

Error Error::unsupported(std::string_view what) { return withPrefix(ErrorCode::Unsupported, what); }
Error Error::permissionDenied(std::string_view what) { return withPrefix(ErrorCode::PermissionDenied, what); }
Error Error::invalidArgument(std::string_view what) { return withPrefix(ErrorCode::InvalidArgument, what); }
Error Error::monitorNotFound(std::uint32_t monitorId) {
  return Error{ErrorCode::MonitorNotFound, "Monitor " + std::to_string(monitorId) + " not found"};
}
Error Error::windowNotFound(std::uint32_t windowId) {
  return Error{ErrorCode::WindowNotFound,
               "Window " + std::to_string(windowId) + " no longer exists on screen"};
}
Error Error::unmappableInput(std::string_view what) { return withPrefix(ErrorCode::UnmappableInput, what); }
Error Error::captureFailed(std::string_view what) { return withPrefix(ErrorCode::CaptureFailed, what); }
Error Error::encodeFailed(std::string_view what) { return withPrefix(ErrorCode::EncodeFailed, what); }
Error Error::ioError(std::string_view what) { return withPrefix(ErrorCode::IoError, what); }
// Copies the text, so the Error stays valid after the caller's view is gone.
Error Error::platform(std::string_view text) { return Error{ErrorCode::PlatformError, std::string(text)}; }
Error Error::backendUnavailable(std::string_view message) {
  return Error{ErrorCode::BackendUnavailable, std::string(message)};
}

Error unsupported(std::string_view what) { return Error::unsupported(what); }

}  // namespace kestrow
