// Per-environment state of the module: the class functions of one Node.js
// environment. Kept as instance data rather than process-wide statics so that
// the module can be loaded by the main thread and by worker threads at once,
// each with classes of its own.
#pragma once

#include <napi.h>

namespace kestrow {
struct Image;
}

namespace kestrow_ts {

struct AddonData {
  Napi::FunctionReference sessionClass;  // NativeSession, or KestrowSession in kestrow_ts_async.node
  Napi::FunctionReference imageClass;    // NativeImage
  Napi::FunctionReference streamClass;   // KestrowStream (kestrow_ts_async.node)
  // The image that ImageWrap::Create is handing to the NativeImage
  // constructor it calls: set only during that call, so a constructor called
  // from JavaScript finds none.
  kestrow::Image* imageInHand = nullptr;
};

// Creates the environment's record on first use; the environment owns it.
AddonData& addonData(Napi::Env env);

}  // namespace kestrow_ts
