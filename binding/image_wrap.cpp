#include "binding/image_wrap.h"

#include <cstdint>
#include <string>
#include <utility>

#include "binding/addon_data.h"
#include "binding/errors.h"

namespace kestrow_ts {
namespace {

// Marks the externals that carry an image from Create to the constructor, so
// that an external made by anyone else (another addon's pointer to anything)
// is never taken for one.
constexpr napi_type_tag kCarriedImageTag = {0x6b657374726f7700ull, 0x696d616765303031ull};

}  // namespace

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
  // The external owns the heap image until the constructor has taken its
  // pixels; if construction throws, the finalizer still frees it.
  auto* carried = new kestrow::Image(std::move(image));
  Napi::External<kestrow::Image> external = Napi::External<kestrow::Image>::New(
      env, carried, [](Napi::BasicEnv, kestrow::Image* owned) { delete owned; });
  external.TypeTag(&kCarriedImageTag);
  return addonData(env).imageClass.New({external});
}

ImageWrap::ImageWrap(const Napi::CallbackInfo& info) : Napi::ObjectWrap<ImageWrap>(info) {
  if (info.Length() < 1 || !info[0].IsExternal() ||
      !info[0].As<Napi::External<kestrow::Image>>().CheckTypeTag(&kCarriedImageTag)) {
    throw Napi::Error::New(info.Env(), "NativeImage is not constructible directly");
  }
  kestrow::Image* carried = info[0].As<Napi::External<kestrow::Image>>().Data();
  image_.width = carried->width;
  image_.height = carried->height;
  image_.pixels = std::move(carried->pixels);
  // Taken once: a second constructor call with the same external finds an
  // empty image.
  carried->width = 0;
  carried->height = 0;
  // The pixels live outside the JavaScript heap: without telling the engine,
  // a loop of captures grows the process by gigabytes before any collection.
  Napi::MemoryManagement::AdjustExternalMemory(info.Env(), pixelBytes());
}

ImageWrap::~ImageWrap() { Napi::MemoryManagement::AdjustExternalMemory(Env(), -pixelBytes()); }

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
