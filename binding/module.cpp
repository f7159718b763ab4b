// Module entry of kestrow_ts_native.node, the one native module of the
// package. It carries both surfaces over one core, so that a process has one
// of every process-wide thing (the injector per display, the exit clean-up,
// the pixel cache, the table of borrowed keycodes) whichever surfaces it uses.
//
// Loaded by `require`, it registers NativeSession and NativeImage for the
// environment and exports createSession only. Loaded a second time through
// `process.dlopen` with an exports object that carries the promise-surface
// mark (lib/native.js does that), the same file registers KestrowSession and
// KestrowStream instead and exports openSession, encodePng and savePng.
// Either registration has an environment record of its own.
#include <napi.h>

#include "binding/async_session.h"
#include "binding/frame_stream_bridge.h"
#include "binding/image_wrap.h"
#include "binding/pixel_image.h"
#include "binding/session_wrap.h"
#include "core/session.h"

namespace {

// The property lib/native.js sets on the exports object it passes to
// process.dlopen, and its value.
constexpr const char* kSurfaceMark = "kestrowSurface";
constexpr const char* kPromiseSurface = "promise";

bool asksForPromiseSurface(Napi::Object exports) {
  if (!exports.HasOwnProperty(kSurfaceMark)) return false;
  Napi::Value mark = exports.Get(kSurfaceMark);
  return mark.IsString() && mark.As<Napi::String>().Utf8Value() == kPromiseSurface;
}

}  // namespace

// Outside any namespace: the registration macro pastes the name into symbols.
static Napi::Object InitKestrowModule(Napi::Env env, Napi::Object exports) {
  using namespace kestrow_ts;
  // What the platform lets only the main thread do, done while a load runs
  // there (a worker's load does nothing here).
  kestrow::Session::prepareOnMainThread();
  if (asksForPromiseSurface(exports)) {
    exports.Delete(kSurfaceMark);
    AsyncSessionWrap::Init(env);
    FrameStreamBridge::Init(env);
    exports.Set("openSession", Napi::Function::New<AsyncSessionWrap::Open>(env));
    exports.Set("encodePng", Napi::Function::New<EncodePng>(env));
    exports.Set("savePng", Napi::Function::New<SavePng>(env));
    exports.Set("findImage", Napi::Function::New<FindImage>(env));
    exports.Set("cropImage", Napi::Function::New<CropImage>(env));
    return exports;
  }
  SessionWrap::Init(env);
  ImageWrap::Init(env);
  exports.Set("createSession", Napi::Function::New<SessionWrap::Create>(env));
  return exports;
}

NODE_API_MODULE(kestrow_ts_native, InitKestrowModule)
