#include "binding/errors.h"

#include <string>

namespace kestrow_ts {

void throwKestrowError(Napi::Env env, const kestrow::Error& error) {
  // The message may hold any bytes the core put there, so it is passed with
  // its length rather than as a C string.
  Napi::Error jsError = Napi::Error::New(env, error.message);
  const std::string_view name = kestrow::errorCodeName(error.code);
  jsError.Set("code", Napi::String::New(env, name.data(), name.size()));
  throw jsError;
}

}  // namespace kestrow_ts
