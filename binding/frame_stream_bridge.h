// KestrowStream: one window or monitor frame stream delivered to JavaScript.
// The backend's thread leaves each frame in a one-frame mailbox and never
// waits: a frame that JavaScript has not taken yet is replaced by the newer
// one and counted as dropped, so a slow handler costs frames, never memory.
// JavaScript takes frames when it is ready for one (request()): a frame is
// handed over at once when one waits, else the next one that arrives is
// passed to onFrame. No frame becomes a JavaScript object before that.
// The stream's handle is started and stopped on the session's worker; the
// end notice (onEnd) comes exactly once: with the error when the window or
// monitor goes, with null when stopped.
#pragma once

#include <napi.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "core/backend/window_stream_backend.h"
#include "core/error.h"

namespace kestrow_ts {

class AsyncSessionWrap;
class FrameStreamBridge;
struct StreamMailbox;

namespace detail {
void deliverStreamMail(Napi::Env env, Napi::Function onFrame, StreamMailbox* mailbox, std::nullptr_t*);
}  // namespace detail

using StreamFunction = Napi::TypedThreadSafeFunction<StreamMailbox, std::nullptr_t, detail::deliverStreamMail>;

// Shared by the backend's thread (frames, errors), the worker (handle) and
// the JavaScript thread; everything under `mutex` unless said otherwise.
struct StreamMailbox {
  std::mutex mutex;
  std::optional<kestrow::backend::VideoFrame> latest;
  std::uint64_t droppedSinceDelivery = 0;
  std::optional<kestrow::Error> ended;  // what the backend reported
  bool callQueued = false;
  bool closed = false;  // the function is released: no more calls
  std::unique_ptr<kestrow::backend::IWindowStreamBackend> handle;
  StreamFunction function;
  FrameStreamBridge* bridge = nullptr;  // JavaScript thread only; null once finished

  // The backend's callbacks.
  void frameArrived(const kestrow::backend::VideoFrame& frame);
  void errorArrived(const kestrow::Error& error);
  // Any thread that may call the backend's stream: stops and drops the handle.
  void stopHandle() noexcept;
  // JavaScript thread, after stopHandle: releases the function.
  void close() noexcept;
};

class FrameStreamBridge : public Napi::ObjectWrap<FrameStreamBridge> {
 public:
  static Napi::Function Init(Napi::Env env);
  // JavaScript thread: a new stream object bound to `session`, with the
  // mailbox its backend callbacks are to use.
  static Napi::Object Create(Napi::Env env, AsyncSessionWrap* session, Napi::Function onFrame, Napi::Function onEnd,
                             std::shared_ptr<StreamMailbox>* mailboxOut);

  explicit FrameStreamBridge(const Napi::CallbackInfo& info);
  ~FrameStreamBridge() override;

  // JavaScript thread. Delivers the mailbox's frame (when one was requested)
  // and end report.
  void deliver(Napi::Env env, Napi::Function onFrame);
  // JavaScript thread, once the handle is stopped: the end notice (if none
  // came yet) and the release of everything the stream held.
  void finish(Napi::Env env);
  // The start job failed: no notice, only the release.
  void abandon();
  // Called by the session when it closes (queued stop) or goes (worker
  // stopped: the handle stops on this thread, no notice).
  void stopForSession(bool workerStopped) noexcept;

 private:
  Napi::Value Stop(const Napi::CallbackInfo& info);
  Napi::Value Dropped(const Napi::CallbackInfo& info);
  Napi::Value Delivered(const Napi::CallbackInfo& info);
  Napi::Value Request(const Napi::CallbackInfo& info);

  Napi::Promise queueStop(Napi::Env env);
  void endNotice(Napi::Env env, const kestrow::Error* error);
  // Takes the mailbox's frame, if any, as a JavaScript object.
  std::optional<Napi::Object> takeFrame(Napi::Env env);
  void release() noexcept;

  // JavaScript thread only.
  AsyncSessionWrap* session_ = nullptr;
  Napi::ObjectReference sessionObject_;  // keeps the session while the stream runs
  Napi::FunctionReference onEnd_;
  std::shared_ptr<StreamMailbox> mailbox_;
  bool stopping_ = false;  // no frame is delivered after stop()
  bool wanted_ = false;    // JavaScript asked for the next frame
  bool noticed_ = false;
  bool released_ = false;
  std::uint64_t dropped_ = 0;
  std::uint64_t delivered_ = 0;
};

}  // namespace kestrow_ts
