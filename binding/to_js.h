// C++ to JavaScript: core records to new plain JavaScript objects. Keys are created in a fixed
// order, which is the order JavaScript enumerates them in. JavaScript thread
// only; a failing Node-API call throws the pending exception.
#pragma once

#include <napi.h>

#include <optional>
#include <vector>

#include "core/backend/window_backend.h"
#include "core/options.h"
#include "core/types.h"

namespace kestrow_ts {

Napi::Object capabilitiesToJs(Napi::Env env, const kestrow::Capabilities& capabilities);
// With canEnumerateWindows and canCaptureWindows, which the module's own
// capabilities() leaves out.
Napi::Object fullCapabilitiesToJs(Napi::Env env, const kestrow::Capabilities& capabilities);
Napi::Object logicalPointToJs(Napi::Env env, const kestrow::LogicalPoint& point);
Napi::Object logicalRectToJs(Napi::Env env, const kestrow::LogicalRect& rect);
Napi::Object physicalRectToJs(Napi::Env env, const kestrow::PhysicalRect& rect);
Napi::Object monitorObjectToJs(Napi::Env env, const kestrow::Monitor& monitor);
// {id, title, application, processId, frame, onScreen}.
Napi::Object windowToJs(Napi::Env env, const kestrow::backend::Window& window, bool onScreen);
Napi::Array monitorsToJs(Napi::Env env, const std::vector<kestrow::Monitor>& monitors);
Napi::Object rgbaToJs(Napi::Env env, const kestrow::Rgba& colour);
Napi::Object inputEventToJs(Napi::Env env, const kestrow::InputEvent& event);

// inputEventToJs without exceptions: the first failing status, else napi_ok
// with the object in `out`. A timestamp given is set last, as `timestamp`.
napi_status buildInputEvent(napi_env env, const kestrow::InputEvent& event, napi_value* out,
                            std::optional<double> timestamp = std::nullopt);

}  // namespace kestrow_ts
