// The one place where core errors become JavaScript errors.
#pragma once

#include <napi.h>

#include <exception>

#include "core/error.h"

namespace kestrow_ts {

// A plain JavaScript Error carrying the error's message and, as `code`, the
// name of its code.
Napi::Error kestrowErrorToJs(Napi::Env env, const kestrow::Error& error);

// Throws kestrowErrorToJs. Never returns.
[[noreturn]] void throwKestrowError(Napi::Env env, const kestrow::Error& error);

// What a standard exception that escaped native code becomes: a PlatformError
// ("out of memory" for an allocation failure, else the exception's text).
kestrow::Error errorFromException(const std::exception& thrown) noexcept;

// Runs `body`; a standard exception other than a JavaScript one becomes a
// coded error instead of ending the process at the Node-API boundary.
template <typename Body>
decltype(auto) withCodedErrors(Napi::Env env, Body&& body) {
  try {
    return body();
  } catch (const Napi::Error&) {
    throw;
  } catch (const std::exception& thrown) {
    throwKestrowError(env, errorFromException(thrown));
  }
}

}  // namespace kestrow_ts
