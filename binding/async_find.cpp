// Image search and cropping of promise-surface images, without a session:
// findImage(image, needle, options) and cropImage(image, x, y, width, height).
// The search runs on a thread of the libuv pool (its own helper threads
// beside it), never on the JavaScript thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "binding/errors.h"
#include "binding/from_js.h"
#include "binding/pixel_image.h"
#include "core/image_search.h"
#include "core/png_decode.h"

namespace kestrow_ts {
namespace {

// Searches one image for another off the JavaScript thread and cuts rectangles out of images on
// it. FindImage turns its arguments into plain C++ values and shared image pointers, puts them in
// a FindWorker and returns its promise. The worker's Execute computes on a pool thread and leaves
// either an error or a list of matches in its members; OnOK, back on the JavaScript thread, turns
// these into the promise's outcome. CropImage needs no worker: it checks the rectangle, copies the
// rows and returns the new image directly.
Napi::Object matchToJs(Napi::Env env, const kestrow::ImageMatch& match) {
  Napi::Object out = Napi::Object::New(env);
  out.Set("x", match.rect.origin.x);
  out.Set("y", match.rect.origin.y);
  out.Set("width", match.rect.size.width);
  out.Set("height", match.rect.size.height);
  out.Set("confidence", match.confidence);
  return out;
}

// One search. It is created with new and deletes itself once its completion callback has run,
// which is how Napi::AsyncWorker behaves by default. The needle comes either as a decoded image or
// as PNG bytes; the bytes matter only when needle_ is null.
class FindWorker final : public Napi::AsyncWorker {
 public:
  FindWorker(Napi::Env env, std::shared_ptr<const kestrow::Image> haystack, std::shared_ptr<const kestrow::Image> needle,
             std::vector<std::uint8_t> needlePng, kestrow::ImageSearchOptions options, bool all)
      : Napi::AsyncWorker(env, "kestrow-ts-find"),
        deferred_(Napi::Promise::Deferred::New(env)),
        haystack_(std::move(haystack)),
        needle_(std::move(needle)),
        needlePng_(std::move(needlePng)),
        options_(std::move(options)),
        all_(all) {}

  Napi::Promise promise() const { return deferred_.Promise(); }

 protected:
  // Runs on a pool thread, where JavaScript values must not be touched. Failures are therefore
  // stored in error_ and become a rejection in OnOK.
  void Execute() override {
    try {
      // Decoding happens here, so that a large PNG does not hold up the JavaScript thread.
      if (!needle_) {
        kestrow::Result<kestrow::Image> decoded = kestrow::decodePng(needlePng_);
        if (!decoded) {
          error_ = decoded.error();
          return;
        }
        needle_ = std::make_shared<const kestrow::Image>(std::move(decoded).value());
      }
      kestrow::Result<std::vector<kestrow::ImageMatch>> found =
          all_ ? kestrow::findAllImages(*haystack_, *needle_, options_)
               : [&]() -> kestrow::Result<std::vector<kestrow::ImageMatch>> {
                   // The single search gives an optional match, wrapped into a list of none or one
                   // so that both modes share matches_.
                   auto best = kestrow::findImage(*haystack_, *needle_, options_);
                   if (!best) return std::move(best).error();
                   std::vector<kestrow::ImageMatch> one;
                   if (*best) one.push_back(**best);
                   return one;
                 }();
      if (found) {
        matches_ = std::move(found).value();
      } else {
        error_ = found.error();
      }
    } catch (const std::exception& thrown) {
      // Caught here so that a thrown exception rejects with the same kind of error object as a
      // failed search, instead of going through OnError.
      error_ = errorFromException(thrown);
    }
    // Drops this worker's hold on the pixels as soon as the search is over, without waiting for
    // the JavaScript thread to run OnOK.
    haystack_.reset();
    needle_.reset();
  }

  void OnOK() override {
    Napi::Env env = Env();
    // OnOK also handles failed searches: since Execute catches standard exceptions itself, the
    // base class sees a normal completion.
    if (error_) {
      deferred_.Reject(kestrowErrorToJs(env, *error_).Value());
    } else if (!all_) {
      deferred_.Resolve(matches_.empty() ? env.Null() : Napi::Value(matchToJs(env, matches_.front())));
    } else {
      Napi::Array out = Napi::Array::New(env, matches_.size());
      for (std::size_t i = 0; i < matches_.size(); ++i) out.Set(static_cast<std::uint32_t>(i), matchToJs(env, matches_[i]));
      deferred_.Resolve(out);
    }
  }

  void OnError(const Napi::Error& error) override { deferred_.Reject(error.Value()); }

 private:
  Napi::Promise::Deferred deferred_;
  std::shared_ptr<const kestrow::Image> haystack_;
  std::shared_ptr<const kestrow::Image> needle_;
  std::vector<std::uint8_t> needlePng_;
  kestrow::ImageSearchOptions options_;
  bool all_;
  std::optional<kestrow::Error> error_;
  std::vector<kestrow::ImageMatch> matches_;
};

}  // namespace

// findImage(image, needle, confidence, all, maskFromAlpha, region, maxMatches):
// needle an image handle or a Buffer of PNG bytes; region [x, y, width, height]
// or undefined. A promise of the best match or null (all: an array).
Napi::Value FindImage(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  std::shared_ptr<const kestrow::Image> haystack = imageFromHandle(info[0]);
  std::shared_ptr<const kestrow::Image> needle;
  std::vector<std::uint8_t> png;
  if (info[1].IsBuffer()) {
    auto bytes = info[1].As<Napi::Buffer<std::uint8_t>>();
    // The bytes are copied because JavaScript may change or release the Buffer while the worker is
    // still running.
    png.assign(bytes.Data(), bytes.Data() + bytes.Length());
  } else {
    needle = imageFromHandle(info[1]);
  }
  kestrow::ImageSearchOptions options;
  options.confidence = toNumber(info[2]);
  const bool all = toBoolean(info[3]);
  options.maskFromAlpha = toBoolean(info[4]);
  if (info[5].IsArray()) {
    Napi::Array r = info[5].As<Napi::Array>();
    options.region = kestrow::PhysicalRect{{toInt32(r.Get(0u)), toInt32(r.Get(1u))}, {toInt32(r.Get(2u)), toInt32(r.Get(3u))}};
  }
  // Undefined leaves the core's own limit in place.
  if (!info[6].IsUndefined()) options.maxMatches = toUint32(info[6]);
  auto* worker = new FindWorker(env, std::move(haystack), std::move(needle), std::move(png), options, all);
  // The promise is fetched before queueing; after Queue the worker manages its own lifetime and
  // the pointer is not used again.
  Napi::Promise promise = worker->promise();
  worker->Queue();
  return promise;
}

// cropImage(image, x, y, width, height): a new image of the rectangle, which
// must lie inside the image.
Napi::Value CropImage(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  std::shared_ptr<const kestrow::Image> source = imageFromHandle(info[0]);
  // Held in 64 bits so that the sums in the check cannot overflow: x = 2147483647 with width 1
  // gives 2147483648 and is rejected.
  const std::int64_t x = toInt32(info[1]), y = toInt32(info[2]), width = toInt32(info[3]), height = toInt32(info[4]);
  if (width < 1 || height < 1 || x < 0 || y < 0 || x + width > source->width || y + height > source->height) {
    throwKestrowError(env, kestrow::Error::invalidArgument("the crop rectangle must lie inside the image"));
  }
  kestrow::Image cropped;
  cropped.width = static_cast<std::int32_t>(width);
  cropped.height = static_cast<std::int32_t>(height);
  // The row copies below write all width * height elements, so the pixels need no initial value.
  kestrow::pixel_memory::growUnwritten(cropped.pixels, static_cast<std::size_t>(width * height));
  for (std::int64_t row = 0; row < height; ++row) {
    // Rows are packed without padding in both images. With a source width of 100, x = 10 and y =
    // 5, row 2 starts at source index 710 and goes to index 2 * width of the crop.
    const auto* from = &source->pixels[static_cast<std::size_t>((y + row) * source->width + x)];
    std::copy(from, from + width, &cropped.pixels[static_cast<std::size_t>(row * width)]);
  }
  return pixelImageToJs(env, std::move(cropped));
}

}  // namespace kestrow_ts
