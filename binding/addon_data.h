// Per-environment state of the module: the class functions of one Node.js
// environment. Kept as instance data rather than process-wide statics so that
// the module can be loaded by the main thread and by worker threads at once,
// each with classes of its own.
#pragma once

#include <napi.h>

#include <cstdint>
#include <memory>

#include "binding/collected.h"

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
  // NativeImages, and sessions of both kinds, whose resources go back as
  // soon as the collector has found them dead.
  Sweeper images;
  Sweeper sessions;
  // Bytes of promise-surface images whose Buffer has not been finalized yet
  // (Node finalizes them from the event loop). Shared with the finalizers,
  // which may run after this record is gone.
  std::shared_ptr<std::int64_t> unfinalizedImageBytes = std::make_shared<std::int64_t>(0);
};

// Creates the environment's record on first use; the environment owns it.
AddonData& addonData(Napi::Env env);

}  // namespace kestrow_ts
