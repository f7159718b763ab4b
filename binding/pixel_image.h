// Images of the promise-based surface: plain objects {width, height,
// channels, data} whose `data` is a Buffer over the image's own pixels
// (R, G, B, A row by row from the top, no copy), with a handle for encoding
// them to PNG off the JavaScript thread.
#pragma once

#include <napi.h>

#include <memory>

#include "core/image.h"

namespace kestrow_ts {

// Moves the image into a new object; `handle` is the tagged external that
// encodePng and savePng take.
Napi::Object pixelImageToJs(Napi::Env env, kestrow::Image image);

// encodePng(handle, fast): a promise of a Buffer with the PNG file's bytes;
// `fast` takes the core's fast encoder instead of its default one.
Napi::Value EncodePng(const Napi::CallbackInfo& info);
// savePng(handle, path, fast): a promise settled once the file is written.
Napi::Value SavePng(const Napi::CallbackInfo& info);

}  // namespace kestrow_ts

namespace kestrow_ts {

// The image behind a handle of pixelImageToJs; a TypeError for anything else.
std::shared_ptr<const kestrow::Image> imageFromHandle(const Napi::Value& handle);

}  // namespace kestrow_ts

namespace kestrow_ts {

// binding/async_find.cpp: the module's findImage and cropImage.
Napi::Value FindImage(const Napi::CallbackInfo& info);
Napi::Value CropImage(const Napi::CallbackInfo& info);

}  // namespace kestrow_ts
