// NativeImage: the JavaScript face of one captured image. It owns its pixels
// and does not refer to the session, so it outlives the session.
#pragma once

#include <napi.h>

#include <cstdint>

#include "binding/collected.h"
#include "core/image.h"

namespace kestrow_ts {

class ImageWrap : public Napi::ObjectWrap<ImageWrap>, private Sweepable {
 public:
  static Napi::Function Init(Napi::Env env);
  // Moves the image into a new NativeImage; the pixels are never copied.
  static Napi::Object Create(Napi::Env env, kestrow::Image image);

  explicit ImageWrap(const Napi::CallbackInfo& info);
  ~ImageWrap() override;

 private:
  Napi::Value Width(const Napi::CallbackInfo& info);
  Napi::Value Height(const Napi::CallbackInfo& info);
  Napi::Value SavePng(const Napi::CallbackInfo& info);
  Napi::Value ToBuffer(const Napi::CallbackInfo& info);

  template <Napi::Value (ImageWrap::*Method)(const Napi::CallbackInfo&)>
  Napi::Value Guarded(const Napi::CallbackInfo& info);

  std::int64_t pixelBytes() const;  // what the engine is told this object holds

  bool objectCollected() override { return Value().IsEmpty(); }
  void releaseCollected() noexcept override;

  kestrow::Image image_;
};

}  // namespace kestrow_ts
