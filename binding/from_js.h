// JavaScript values to C++: the conversions that methods apply to their
// arguments. Each runs the engine's own abstract operation (so valueOf and
// toString of an object argument run here, and may throw); a missing
// argument is read as undefined.
#pragma once

#include <napi.h>

#include <cstdint>
#include <string>

#include "core/options.h"

namespace kestrow_ts {

// ToNumber.
inline double toNumber(const Napi::Value& value) { return value.ToNumber().DoubleValue(); }
// ToNumber, then ToUint32 (NaN and infinities give 0; modulo 2^32).
inline std::uint32_t toUint32(const Napi::Value& value) { return value.ToNumber().Uint32Value(); }
// ToNumber, then ToInt32.
inline std::int32_t toInt32(const Napi::Value& value) { return value.ToNumber().Int32Value(); }
// ToBoolean.
inline bool toBoolean(const Napi::Value& value) { return value.ToBoolean().Value(); }
// No coercion: a non-string throws Node-API's "A string was expected".
// The bytes come with their length, NULs included.
inline std::string stringArgument(const Napi::Value& value) { return value.As<Napi::String>().Utf8Value(); }

// The options of a new session. An object or function is read, anything else
// means "no options"; an option is read only when the `in` test finds it (so
// an absent one never runs a getter, and an inherited one counts).
kestrow::SessionOptions sessionOptionsFromJs(const Napi::Value& value);

}  // namespace kestrow_ts
