// Owning holders for the platform objects of the screen, window and stream
// backends, so that every path out of a call releases what it obtained.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "mac/platform.h"

namespace kestrow::mac {

// Owns one reference to a CoreFoundation object (null allowed).
template <typename Ref>
class CFHolder {
 public:
  CFHolder() = default;
  explicit CFHolder(Ref ref) : ref_(ref) {}
  CFHolder(const CFHolder&) = delete;
  CFHolder& operator=(const CFHolder&) = delete;
  CFHolder(CFHolder&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
  ~CFHolder() {
    if (ref_ != nullptr) CFRelease(ref_);
  }
  Ref get() const { return ref_; }
  explicit operator bool() const { return ref_ != nullptr; }

 private:
  Ref ref_ = nullptr;
};

// Owns one reference to a dispatch semaphore.
class DispatchSemaphore {
 public:
  explicit DispatchSemaphore(long value) : semaphore_(dispatch_semaphore_create(value)) {}
  DispatchSemaphore(const DispatchSemaphore&) = delete;
  DispatchSemaphore& operator=(const DispatchSemaphore&) = delete;
  ~DispatchSemaphore() { dispatch_release(semaphore_); }
  void signal() { dispatch_semaphore_signal(semaphore_); }
  // True when signalled within the time.
  bool waitFor(std::int64_t nanoseconds) {
    return dispatch_semaphore_wait(semaphore_, dispatch_time(DISPATCH_TIME_NOW, nanoseconds)) == 0;
  }

 private:
  dispatch_semaphore_t semaphore_;
};

// A shared reference to a dispatch queue: copies retain, destruction releases.
class DispatchQueueRef {
 public:
  DispatchQueueRef() = default;
  // Takes over the reference of a newly created queue.
  static DispatchQueueRef adopt(dispatch_queue_t queue) {
    DispatchQueueRef ref;
    ref.queue_ = queue;
    return ref;
  }
  DispatchQueueRef(const DispatchQueueRef& other) : queue_(other.queue_) {
    if (queue_ != nullptr) dispatch_retain(queue_);
  }
  DispatchQueueRef& operator=(DispatchQueueRef other) {
    std::swap(queue_, other.queue_);
    return *this;
  }
  ~DispatchQueueRef() { reset(); }
  void reset() {
    if (queue_ != nullptr) dispatch_release(std::exchange(queue_, nullptr));
  }
  dispatch_queue_t get() const { return queue_; }
  explicit operator bool() const { return queue_ != nullptr; }

 private:
  dispatch_queue_t queue_ = nullptr;
};

// Runs task on queue later / after everything queued before it.
void dispatchAsync(dispatch_queue_t queue, std::function<void()> task);
void dispatchSync(dispatch_queue_t queue, std::function<void()> task);

// A number of a window-list dictionary read as a signed 32-bit value (slot
// preset to 0); empty when the key is missing or holds no number.
std::optional<std::int32_t> dictionaryInt32(CFDictionaryRef dict, CFStringRef key);

}  // namespace kestrow::mac
