// The one place where core errors become JavaScript exceptions.
#pragma once

#include <napi.h>

#include "core/error.h"

namespace kestrow_ts {

// Throws a plain JavaScript Error carrying the error's message and, as `code`,
// the name of its code. Never returns.
[[noreturn]] void throwKestrowError(Napi::Env env, const kestrow::Error& error);

}  // namespace kestrow_ts
