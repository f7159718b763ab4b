// Module entry of kestrow_ts_native.node: registers NativeSession and
// NativeImage for this environment and exports createSession only.
#include <napi.h>

#include "binding/image_wrap.h"
#include "binding/session_wrap.h"

// Outside any namespace: the registration macro pastes the name into symbols.
static Napi::Object InitKestrowModule(Napi::Env env, Napi::Object exports) {
  using namespace kestrow_ts;
  SessionWrap::Init(env);
  ImageWrap::Init(env);
  exports.Set("createSession", Napi::Function::New<SessionWrap::Create>(env));
  return exports;
}

NODE_API_MODULE(kestrow_ts_native, InitKestrowModule)
