#include "binding/errors.h"

#include <new>
#include <string>

namespace kestrow_ts {

Napi::Error kestrowErrorToJs(Napi::Env env, const kestrow::Error& error) {
  // The message may hold any bytes the core put there, so it is passed with
  // its length rather than as a C string.
  Napi::Error jsError = Napi::Error::New(env, error.message);
  const std::string_view name = kestrow::errorCodeName(error.code);
  jsError.Set("code", Napi::String::New(env, name.data(), name.size()));
  return jsError;
}

void throwKestrowError(Napi::Env env, const kestrow::Error& error) { throw kestrowErrorToJs(env, error); }

kestrow::Error errorFromException(const std::exception& thrown) noexcept {
  try {
    if (dynamic_cast<const std::bad_alloc*>(&thrown) != nullptr) return kestrow::Error::platform("out of memory");
    return kestrow::Error::platform(thrown.what());
  } catch (...) {
    // Not even the message could be allocated: an Error with an empty one.
    return kestrow::Error{kestrow::ErrorCode::PlatformError, {}};
  }
}

}  // namespace kestrow_ts
