// The failure record shared by the core, the backends and the binding.
// Errors are values: nothing in the core or a backend throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace kestrow {

// ERROR_CODE(enumerator, number, prefix): the one table of error codes.
// The numbers and names are part of the module's external interface; never
// renumber. The prefix starts every message of the code's factory; codes
// with an empty prefix build their whole message themselves.
#define KESTROW_ERROR_CODES(ERROR_CODE)                       \
  ERROR_CODE(Unsupported, 0, "Unsupported operation: ")       \
  ERROR_CODE(PermissionDenied, 1, "Permission denied: ")      \
  ERROR_CODE(BackendUnavailable, 2, "")                       \
  ERROR_CODE(InvalidArgument, 3, "Invalid argument: ")        \
  ERROR_CODE(MonitorNotFound, 4, "")                          \
  ERROR_CODE(WindowNotFound, 5, "")                           \
  ERROR_CODE(UnmappableInput, 6, "Cannot map input: ")        \
  ERROR_CODE(CaptureFailed, 7, "Screen capture failed: ")     \
  ERROR_CODE(EncodeFailed, 8, "Encode failed: ")              \
  ERROR_CODE(IoError, 9, "I/O error: ")                       \
  ERROR_CODE(PlatformError, 10, "")                           \
  ERROR_CODE(Timeout, 11, "Timed out: ")

enum class ErrorCode : std::uint16_t {
#define KESTROW_ERROR_ENUMERATOR(name, number, prefix) name = number,
  KESTROW_ERROR_CODES(KESTROW_ERROR_ENUMERATOR)
#undef KESTROW_ERROR_ENUMERATOR
};

// The enumerator's name ("InvalidArgument"); "Unknown" for a value outside the set.
std::string_view errorCodeName(ErrorCode code) noexcept;

// The code's message prefix ("Invalid argument: "); empty for codes without one.
std::string_view errorCodePrefix(ErrorCode code) noexcept;

struct Error {
  ErrorCode code = ErrorCode::PlatformError;
  std::string message;  // complete, prefix included

  static Error unsupported(std::string_view what);        // "Unsupported operation: {}"
  static Error permissionDenied(std::string_view what);   // "Permission denied: {}"
  static Error invalidArgument(std::string_view what);    // "Invalid argument: {}"
  static Error monitorNotFound(std::uint32_t monitorId);  // "Monitor {} not found"
  static Error windowNotFound(std::uint32_t windowId);    // "Window {} no longer exists on screen"
  static Error unmappableInput(std::string_view what);    // "Cannot map input: {}"
  static Error captureFailed(std::string_view what);      // "Screen capture failed: {}"
  static Error encodeFailed(std::string_view what);       // "Encode failed: {}"
  static Error ioError(std::string_view what);            // "I/O error: {}"
  static Error platform(std::string_view text);           // the text unchanged
  // BackendUnavailable has no fixed format: the message is given whole.
  static Error backendUnavailable(std::string_view message);
};

// Separately callable twin of Error::unsupported.
Error unsupported(std::string_view what);

// Either a value or an Error, never both. Callers test ok() before value().
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &std::get<0>(state_); }
  const T* operator->() const { return &std::get<0>(state_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const& { return std::get<1>(state_); }
  Error&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;  // success
  Result(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT: implicit by design

  bool ok() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return ok(); }

  const Error& error() const& { return error_; }
  Error&& error() && { return std::move(error_); }

 private:
  Error error_;
  bool failed_ = false;
};

}  // namespace kestrow
