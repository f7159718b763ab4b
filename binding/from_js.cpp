#include "binding/from_js.h"

namespace kestrow_ts {

kestrow::SessionOptions sessionOptionsFromJs(const Napi::Value& value) {
  kestrow::SessionOptions result;
  if (!value.IsObject() && !value.IsFunction()) return result;
  Napi::Object options = value.As<Napi::Object>();
  if (options.Has("requireInputPermission")) {
    result.requireInputPermission = toBoolean(options.Get("requireInputPermission"));
  }
  if (options.Has("requireCapturePermission")) {
    result.requireCapturePermission = toBoolean(options.Get("requireCapturePermission"));
  }
  if (options.Has("linuxBackend")) {
    result.linuxBackend = static_cast<std::uint8_t>(toUint32(options.Get("linuxBackend")) & 0xFFu);
  }
  return result;
}

}  // namespace kestrow_ts
