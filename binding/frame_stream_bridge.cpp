#include "binding/frame_stream_bridge.h"

#include <utility>

#include "binding/addon_data.h"
#include "binding/async_jobs.h"
#include "binding/async_session.h"
#include "binding/errors.h"
#include "binding/to_js.h"

namespace kestrow_ts {

namespace detail {

void deliverStreamMail(Napi::Env env, Napi::Function onFrame, StreamMailbox* mailbox, std::nullptr_t*) {
  // No environment: the function is closing with calls still queued.
  if (static_cast<napi_env>(env) == nullptr || mailbox == nullptr || mailbox->bridge == nullptr) return;
  // Nothing may leave a thread-safe call (see session_worker.cpp).
  try {
    try {
      mailbox->bridge->deliver(env, onFrame);
    } catch (const Napi::Error& thrown) {
      // A handler's exception is an uncaught exception of the process, as
      // anywhere else; the stream goes on.
      napi_fatal_exception(env, thrown.Value());
    } catch (const std::exception& thrown) {
      napi_fatal_exception(env, kestrowErrorToJs(env, errorFromException(thrown)).Value());
    }
  } catch (...) {
  }
}

}  // namespace detail

namespace {

Napi::Object frameToJs(Napi::Env env, const kestrow::backend::VideoFrame& frame, std::uint64_t dropped) {
  Napi::Object result = Napi::Object::New(env);
  result.Set("windowId", Napi::Number::New(env, frame.windowId));
  result.Set("width", Napi::Number::New(env, frame.width));
  result.Set("height", Napi::Number::New(env, frame.height));
  const kestrow::backend::FramePixels* pixels = frame.pixelBuffer.get();
  const std::size_t bytesPerRow = pixels != nullptr ? pixels->bytesPerRow() : 0;
  result.Set("bytesPerRow", Napi::Number::New(env, static_cast<double>(bytesPerRow)));
  result.Set("format", Napi::String::New(env, "bgra"));
  if (pixels != nullptr && pixels->bgra() != nullptr) {
    // The Buffer is a view of the backend's own pixels, which it keeps.
    auto* hold = new std::shared_ptr<const kestrow::backend::FramePixels>(frame.pixelBuffer);
    result.Set("data", Napi::Buffer<std::uint8_t>::New(
                           env, const_cast<std::uint8_t*>(pixels->bgra()), bytesPerRow * frame.height,
                           [](Napi::BasicEnv, std::uint8_t*, std::shared_ptr<const kestrow::backend::FramePixels>* held) {
                             delete held;
                           },
                           hold));
  } else {
    result.Set("data", Napi::Buffer<std::uint8_t>::New(env, 0));
  }
  result.Set("scaleFactor", Napi::Number::New(env, frame.scaleFactor));
  result.Set("contentScale", Napi::Number::New(env, frame.contentScale));
  result.Set("contentRect", logicalRectToJs(env, frame.contentRect));
  result.Set("captureTime", Napi::Number::New(env, static_cast<double>(frame.captureTime) / 1e6));
  result.Set("dropped", Napi::Number::New(env, static_cast<double>(dropped)));
  return result;
}

}  // namespace

void StreamMailbox::frameArrived(const kestrow::backend::VideoFrame& frame) {
  bool call = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (closed || ended) return;
    if (latest) ++droppedSinceDelivery;
    latest = frame;  // copies the pixel handle, not the pixels
    call = !callQueued;
    callQueued = true;
  }
  if (call) function.NonBlockingCall();
}

void StreamMailbox::errorArrived(const kestrow::Error& error) {
  bool call = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (closed || ended) return;
    ended = error;
    call = !callQueued;
    callQueued = true;
  }
  if (call) function.NonBlockingCall();
}

void StreamMailbox::stopHandle() noexcept {
  std::unique_ptr<kestrow::backend::IWindowStreamBackend> stopping;
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = std::move(handle);
  }
  // No callback comes after stop() returns; the lock is not held, since a
  // callback that waits for it may be what stop() waits for.
  if (stopping) stopping->stop();
}

void StreamMailbox::close() noexcept {
  bool release = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = !closed;
    closed = true;
    latest.reset();
  }
  if (release) function.Release();
}

Napi::Function FrameStreamBridge::Init(Napi::Env env) {
  Napi::Function cls = DefineClass(env, "KestrowStream",
                                   {
                                       InstanceMethod<&FrameStreamBridge::Stop>("stop"),
                                       InstanceMethod<&FrameStreamBridge::Dropped>("dropped"),
                                       InstanceMethod<&FrameStreamBridge::Delivered>("delivered"),
                                       InstanceMethod<&FrameStreamBridge::Request>("request"),
                                   });
  AddonData& data = addonData(env);
  data.streamClass.Reset();
  data.streamClass = Napi::Persistent(cls);
  return cls;
}

Napi::Object FrameStreamBridge::Create(Napi::Env env, AsyncSessionWrap* session, Napi::Function onFrame,
                                       Napi::Function onEnd, std::shared_ptr<StreamMailbox>* mailboxOut) {
  Napi::Object object = addonData(env).streamClass.New({});
  FrameStreamBridge* self = Unwrap(object);
  self->session_ = session;
  self->sessionObject_ = Napi::Persistent(session->Value());
  self->onEnd_ = Napi::Persistent(onEnd);
  auto mailbox = std::make_shared<StreamMailbox>();
  mailbox->function = StreamFunction::New(env, onFrame, "kestrow-ts-stream", 0, 1, mailbox.get());
  mailbox->bridge = self;
  self->mailbox_ = mailbox;
  self->Ref();  // alive while it runs, whatever JavaScript keeps
  *mailboxOut = mailbox;
  return object;
}

FrameStreamBridge::FrameStreamBridge(const Napi::CallbackInfo& info) : Napi::ObjectWrap<FrameStreamBridge>(info) {}

FrameStreamBridge::~FrameStreamBridge() {
  // Only reached running when the environment goes.
  if (mailbox_ && !released_) {
    mailbox_->stopHandle();
    mailbox_->bridge = nullptr;
    mailbox_->close();
  }
}

std::optional<Napi::Object> FrameStreamBridge::takeFrame(Napi::Env env) {
  std::optional<kestrow::backend::VideoFrame> frame;
  std::uint64_t droppedBefore = 0;
  {
    std::lock_guard<std::mutex> lock(mailbox_->mutex);
    if (!mailbox_->latest) return std::nullopt;
    frame = std::move(mailbox_->latest);
    mailbox_->latest.reset();
    droppedBefore = mailbox_->droppedSinceDelivery;
    mailbox_->droppedSinceDelivery = 0;
  }
  dropped_ += droppedBefore;
  ++delivered_;
  return frameToJs(env, *frame, droppedBefore);
}

void FrameStreamBridge::deliver(Napi::Env env, Napi::Function onFrame) {
  std::optional<kestrow::Error> ended;
  {
    std::lock_guard<std::mutex> lock(mailbox_->mutex);
    ended = mailbox_->ended;
    mailbox_->callQueued = false;
  }
  if (wanted_ && !stopping_ && !noticed_) {
    std::optional<Napi::Object> object = takeFrame(env);
    if (object) {
      wanted_ = false;
      // The mailbox is held here: a handler that stops the stream (or closes
      // the session) cannot free it under this call.
      std::shared_ptr<StreamMailbox> keep = mailbox_;
      onFrame.Call({*object});
      if (released_) return;
    }
  }
  if (ended && !noticed_) {
    // The handle is stopped on the worker unless a stop is on its way.
    const bool stopQueued = stopping_;
    endNotice(env, &*ended);
    if (!stopQueued) queueStop(env);
  }
}

void FrameStreamBridge::endNotice(Napi::Env env, const kestrow::Error* error) {
  if (noticed_) return;
  noticed_ = true;
  stopping_ = true;
  Napi::Value argument = error != nullptr ? kestrowErrorToJs(env, *error).Value() : env.Null();
  onEnd_.Call({argument});
}

Napi::Promise FrameStreamBridge::queueStop(Napi::Env env) {
  stopping_ = true;
  std::shared_ptr<StreamMailbox> mailbox = mailbox_;
  // Kept when the session closes: the stream must end either way.
  return session_->enqueue(
      env,
      [mailbox](std::unique_ptr<kestrow::Session>&) -> JobOutcome {
        mailbox->stopHandle();
        return {std::nullopt, [mailbox](Napi::Env settling) -> Napi::Value {
                  if (mailbox->bridge != nullptr) mailbox->bridge->finish(settling);
                  return settling.Undefined();
                }};
      },
      0, false, std::chrono::microseconds::zero(), true);
}

void FrameStreamBridge::finish(Napi::Env env) {
  if (released_) return;
  endNotice(env, nullptr);
  release();
}

void FrameStreamBridge::abandon() {
  noticed_ = true;
  stopping_ = true;
  release();
}

void FrameStreamBridge::release() noexcept {
  if (released_) return;
  released_ = true;
  mailbox_->bridge = nullptr;
  mailbox_->close();
  if (session_ != nullptr) session_->forgetStream(this);
  session_ = nullptr;
  sessionObject_.Reset();
  onEnd_.Reset();
  Unref();
}

void FrameStreamBridge::stopForSession(bool workerStopped) noexcept {
  if (released_) return;
  if (workerStopped) {
    mailbox_->stopHandle();
    noticed_ = true;
    release();
    return;
  }
  try {
    queueStop(Env());
  } catch (...) {
    // Not even the stop could be queued: the handle stops here.
    mailbox_->stopHandle();
    noticed_ = true;
    release();
  }
}

Napi::Value FrameStreamBridge::Stop(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (released_) {
    Napi::Promise::Deferred done = Napi::Promise::Deferred::New(env);
    done.Resolve(env.Undefined());
    return done.Promise();
  }
  return withCodedErrors(env, [&] { return queueStop(env); });
}

Napi::Value FrameStreamBridge::Dropped(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), static_cast<double>(dropped_));
}

// request(): the waiting frame, or undefined when none waits (the next one
// then goes to onFrame). Nothing after stop() or the end notice.
Napi::Value FrameStreamBridge::Request(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (released_ || stopping_ || noticed_) return env.Undefined();
  std::optional<Napi::Object> object = takeFrame(env);
  wanted_ = !object;
  return object ? Napi::Value(*object) : env.Undefined();
}

Napi::Value FrameStreamBridge::Delivered(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), static_cast<double>(delivered_));
}

}  // namespace kestrow_ts
