// Module entry of kestrow_ts_async.node, the promise-based surface beside
// kestrow_ts_native.node: registers KestrowSession and KestrowStream for this
// environment and exports openSession, encodePng and savePng.
#include <napi.h>

#include "binding/async_session.h"
#include "binding/frame_stream_bridge.h"
#include "binding/pixel_image.h"

// Outside any namespace: the registration macro pastes the name into symbols.
static Napi::Object InitKestrowAsyncModule(Napi::Env env, Napi::Object exports) {
  using namespace kestrow_ts;
  AsyncSessionWrap::Init(env);
  FrameStreamBridge::Init(env);
  exports.Set("openSession", Napi::Function::New<AsyncSessionWrap::Open>(env));
  exports.Set("encodePng", Napi::Function::New<EncodePng>(env));
  exports.Set("savePng", Napi::Function::New<SavePng>(env));
  return exports;
}

NODE_API_MODULE(kestrow_ts_async, InitKestrowAsyncModule)
