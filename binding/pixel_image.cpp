/*
 * Turns captured images into plain JavaScript objects and encodes their pixels to PNG on a libuv
 * pool thread. One reference-counted image sits behind both the object's Buffer and its tagged
 * handle; an encoding call recovers it from the handle, so its worker keeps the pixels alive even
 * if JavaScript drops the object meanwhile. Arguments are read on the JavaScript thread before
 * queueing, and the promise is settled back on that thread from what Execute left in the worker's
 * members.
 */
#include "binding/pixel_image.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/addon_data.h"
#include "binding/collected.h"
#include "binding/errors.h"

namespace kestrow_ts {
namespace {

using SharedImage = std::shared_ptr<const kestrow::Image>;

// Marks the externals that carry a SharedImage, so an external from anyone
// else is never read as one.
constexpr napi_type_tag kSharedImageTag = {0x6b657374726f7701ull, 0x706978656c696d67ull};

SharedImage sharedImageFrom(const Napi::Value& value) {
  // The tag is compared before Data() is read, because an external is only an untyped pointer; the
  // short circuit keeps other kinds of value from reaching the tag check.
  if (!value.IsExternal() || !value.As<Napi::External<SharedImage>>().CheckTypeTag(&kSharedImageTag)) {
    throw Napi::TypeError::New(value.Env(), "an image handle was expected");
  }
  return *value.As<Napi::External<SharedImage>>().Data();
}

// Encodes on a thread of the libuv pool; with a path, writes the file too.
class PngWorker final : public Napi::AsyncWorker {
 public:
  PngWorker(Napi::Env env, SharedImage image, std::optional<std::string> path, kestrow::PngEncoding encoding)
      : Napi::AsyncWorker(env, "kestrow-ts-png"),
        deferred_(Napi::Promise::Deferred::New(env)),
        image_(std::move(image)),
        path_(std::move(path)),
        encoding_(encoding) {}

  Napi::Promise promise() const { return deferred_.Promise(); }

 protected:
  // Runs off the JavaScript thread, so it must make no Node-API calls: failures go into error_ as
  // plain data, which OnOK turns into a JavaScript error.
  void Execute() override {
    try {
      if (path_) {
        kestrow::Result<void> saved = image_->savePng(*path_, encoding_);
        if (!saved) error_ = saved.error();
      } else {
        kestrow::Result<std::vector<std::uint8_t>> png = image_->encodePng(encoding_);
        if (png) {
          png_ = std::move(png).value();
        } else {
          error_ = png.error();
        }
      }
    } catch (const std::exception& thrown) {
      error_ = errorFromException(thrown);
    }
    image_.reset();  // the pixels may go as soon as nothing else holds them
  }

  void OnOK() override {
    Napi::Env env = Env();
    if (error_) {
      deferred_.Reject(kestrowErrorToJs(env, *error_).Value());
    } else if (path_) {
      deferred_.Resolve(env.Undefined());
    } else {
      // The vector moves to the heap so the Buffer can expose its bytes without a copy; the
      // finalizer deletes the vector, since the byte pointer is only its interior.
      auto* bytes = new std::vector<std::uint8_t>(std::move(png_));
      deferred_.Resolve(Napi::Buffer<std::uint8_t>::New(
          env, bytes->data(), bytes->size(), [](Napi::BasicEnv, std::uint8_t*, std::vector<std::uint8_t>* owned) {
            delete owned;
          },
          bytes));
    }
  }

  void OnError(const Napi::Error& error) override { deferred_.Reject(error.Value()); }

 private:
  Napi::Promise::Deferred deferred_;
  SharedImage image_;
  std::optional<std::string> path_;
  kestrow::PngEncoding encoding_;
  std::optional<kestrow::Error> error_;
  std::vector<std::uint8_t> png_;
};

// The fast encoder where asked for (same pixels, other bytes).
kestrow::PngEncoding encodingArgument(const Napi::Value& fast) {
  return fast.ToBoolean().Value() ? kestrow::PngEncoding::Fast : kestrow::PngEncoding::Default;
}

}  // namespace

Napi::Object pixelImageToJs(Napi::Env env, kestrow::Image image) {
  auto shared = std::make_shared<const kestrow::Image>(std::move(image));
  const kestrow::Image& pixels = *shared;
  const std::size_t byteCount = pixels.pixels.size() * sizeof(kestrow::Rgba);
  // The engine is told of the pixels the Buffer holds, so that a loop of
  // captures collects old ones in time; the environment counts them until
  // the Buffer's finalizer has run (unfinalizedImageBytes).
  const auto reported = static_cast<std::int64_t>(byteCount);
  // What the finalizer needs: a reference that keeps the pixels in place under the Buffer, the
  // counter without a lookup of the environment's record, and the exact amount to take back. For
  // 5,000 pixels of 4 bytes, 20,000 is added to both totals below and 20,000 is subtracted on
  // finalization.
  struct BufferHold {
    SharedImage image;
    std::shared_ptr<std::int64_t> unfinalized;
    std::int64_t bytes;
  };
  std::shared_ptr<std::int64_t> unfinalized = addonData(env).unfinalizedImageBytes;
  auto* bufferHold = new BufferHold{shared, unfinalized, reported};
  Napi::Buffer<std::uint8_t> data = Napi::Buffer<std::uint8_t>::New(
      env, const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(pixels.pixels.data())), byteCount,
      [](Napi::BasicEnv finalizing, std::uint8_t*, BufferHold* hold) {
        *hold->unfinalized -= hold->bytes;
        reportExternalMemory(finalizing, -hold->bytes);
        delete hold;
      },
      bufferHold);
  *unfinalized += reported;
  reportExternalMemory(env, reported);

  // The handle owns a reference of its own, so encoding still works after the Buffer is collected;
  // the pixels go only when the Buffer, the handle and any worker have let go.
  Napi::External<SharedImage> handle = Napi::External<SharedImage>::New(
      env, new SharedImage(shared), [](Napi::BasicEnv, SharedImage* hold) { delete hold; });
  handle.TypeTag(&kSharedImageTag);

  Napi::Object result = Napi::Object::New(env);
  result.Set("width", Napi::Number::New(env, pixels.width));
  result.Set("height", Napi::Number::New(env, pixels.height));
  result.Set("channels", Napi::Number::New(env, 4));
  result.Set("data", data);
  result.Set("handle", handle);
  return result;
}

Napi::Value EncodePng(const Napi::CallbackInfo& info) {
  return withCodedErrors(info.Env(), [&]() -> Napi::Value {
    // A wrong handle throws here, before anything is queued. A queued worker deletes itself once
    // its callback has run, so this function does not free it.
    auto* worker = new PngWorker(info.Env(), sharedImageFrom(info[0]), std::nullopt, encodingArgument(info[1]));
    Napi::Promise promise = worker->promise();
    worker->Queue();
    return promise;
  });
}

Napi::Value SavePng(const Napi::CallbackInfo& info) {
  return withCodedErrors(info.Env(), [&]() -> Napi::Value {
    SharedImage image = sharedImageFrom(info[0]);
    if (!info[1].IsString()) throw Napi::TypeError::New(info.Env(), "savePng(path: string) expected");
    // The path is copied into a std::string here because the pool thread cannot read JavaScript
    // values. A missing third argument is undefined, hence false, and selects the default encoder.
    auto* worker =
        new PngWorker(info.Env(), std::move(image), info[1].As<Napi::String>().Utf8Value(), encodingArgument(info[2]));
    Napi::Promise promise = worker->promise();
    worker->Queue();
    return promise;
  });
}

}  // namespace kestrow_ts

namespace kestrow_ts {

std::shared_ptr<const kestrow::Image> imageFromHandle(const Napi::Value& handle) { return sharedImageFrom(handle); }

}  // namespace kestrow_ts
