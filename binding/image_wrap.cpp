#include "binding/image_wrap.h"

#include <cstdint>
#include <string>
#include <utility>

#include "binding/addon_data.h"
#include "binding/errors.h"

namespace kestrow_ts {

Napi::Function ImageWrap::Init(Napi::Env env) {
  Napi::Function cls = DefineClass(env, "NativeImage",
                                   {
                                       InstanceMethod<&ImageWrap::Guarded<&ImageWrap::Width>>("width"),
                                       InstanceMethod<&ImageWrap::Guarded<&ImageWrap::Height>>("height"),
                                       InstanceMethod<&ImageWrap::Guarded<&ImageWrap::SavePng>>("savePng"),
                                       InstanceMethod<&ImageWrap::Guarded<&ImageWrap::ToBuffer>>("toBuffer"),
                                   });
  AddonData& data = addonData(env);
  data.imageClass.Reset();
  data.imageClass = Napi::Persistent(cls);
  return cls;
}

Napi::Object ImageWrap::Create(Napi::Env env, kestrow::Image image) {
  // Handed over through the environment's record rather than as a
  // constructor argument: an argument would have to be a JavaScript value
  // (an external, with a finalizer of its own for every image).
  AddonData& data = addonData(env);
  struct InHand {
    AddonData& data;
    ~InHand() { data.imageInHand = nullptr; }
  } inHand{data};
  data.imageInHand = &image;
  return data.imageClass.New({});
}

ImageWrap::ImageWrap(const Napi::CallbackInfo& info) : Napi::ObjectWrap<ImageWrap>(info) {
  kestrow::Image* carried = addonData(info.Env()).imageInHand;
  if (carried == nullptr) throw Napi::Error::New(info.Env(), "NativeImage is not constructible directly");
  addonData(info.Env()).imageInHand = nullptr;
  image_.width = carried->width;
  image_.height = carried->height;
  image_.pixels = std::move(carried->pixels);
  // The pixels live outside the JavaScript heap: without telling the engine,
  // a loop of captures grows the process by gigabytes before any collection.
  Napi::MemoryManagement::AdjustExternalMemory(info.Env(), pixelBytes());
  listWith(addonData(info.Env()).images, static_cast<std::size_t>(pixelBytes()));
}

ImageWrap::~ImageWrap() { reportExternalMemory(Env(), -pixelBytes()); }

// Nothing can read the pixels of a collected image any more: they go back to
// the pixel memory now, for the next capture to reuse.
void ImageWrap::releaseCollected() noexcept {
  reportExternalMemory(Env(), -pixelBytes());
  image_.pixels = kestrow::PixelVector();
  image_.width = 0;
  image_.height = 0;
}

template <Napi::Value (ImageWrap::*Method)(const Napi::CallbackInfo&)>
Napi::Value ImageWrap::Guarded(const Napi::CallbackInfo& info) {
  return withCodedErrors(info.Env(), [&] { return (this->*Method)(info); });
}

std::int64_t ImageWrap::pixelBytes() const {
  return static_cast<std::int64_t>(image_.pixels.size() * sizeof(kestrow::Rgba));
}

Napi::Value ImageWrap::Width(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), image_.width);
}

Napi::Value ImageWrap::Height(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), image_.height);
}

Napi::Value ImageWrap::SavePng(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 1 || !info[0].IsString()) {
    throw Napi::TypeError::New(env, "savePng(path: string) expected");
  }
  const std::string path = info[0].As<Napi::String>().Utf8Value();
  kestrow::Result<void> saved = image_.savePng(path);
  if (!saved) throwKestrowError(env, saved.error());
  return env.Undefined();
}

Napi::Value ImageWrap::ToBuffer(const Napi::CallbackInfo& info) {
  static_assert(sizeof(kestrow::Rgba) == 4);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(image_.pixels.data());
  return Napi::Buffer<std::uint8_t>::Copy(info.Env(), bytes, image_.pixels.size() * sizeof(kestrow::Rgba));
}

}  // namespace kestrow_ts
