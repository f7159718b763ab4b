// Native resources of JavaScript objects, given back as soon as the collector
// has found the object dead.
//
// Node runs the finalizer of a collected object from the event loop, after
// the collection: a program that never returns to the event loop (a
// synchronous loop of full-screen captures, or of sessions it forgets to
// dispose) would hold the pixels and X connections of every dead object
// until then. Each kind of object here is listed with a sweeper of its
// environment; when enough was added since the last walk to make one worth
// it, the next object of that kind walks the list first and gives back what
// belongs to dead objects (their weak reference is empty as soon as the
// collector has run). The finalizer then finds nothing left to give back.
// (Whether a collection has run since the last walk cannot be told cheaply:
// a weak reference to a fresh object survives collections while the
// engine's incremental marking allocates new objects live.)
#pragma once

#include <napi.h>

#include <cstddef>
#include <cstdint>

namespace kestrow_ts {

class Sweeper;

// What the engine is told a live session holds beyond its JavaScript object
// (sessions of both kinds).
constexpr std::int64_t kReportedSessionBytes = std::int64_t{4} << 20;

// Tells the engine of native memory gained (positive) or given back; never
// throws (it is called from destructors and sweeps).
inline void reportExternalMemory(napi_env env, std::int64_t change) noexcept {
  std::int64_t adjusted = 0;
  napi_adjust_external_memory(env, change, &adjusted);
}

// What a wrap class that holds something worth giving back early derives
// from. JavaScript thread only.
class Sweepable {
 public:
  Sweepable() = default;
  Sweepable(const Sweepable&) = delete;
  Sweepable& operator=(const Sweepable&) = delete;

 protected:
  ~Sweepable();

  // Lists this object with `sweeper`; `bytes` is what it holds outside the
  // JavaScript heap (counted towards the next sweep).
  void listWith(Sweeper& sweeper, std::size_t bytes) noexcept;
  // Leaves the list (also done by the destructor).
  void unlist() noexcept;

  // True once the collector has found the JavaScript object dead.
  virtual bool objectCollected() = 0;
  // Gives back what the object holds; called at most once, by a sweep, on
  // the JavaScript thread, and never after the object was unlisted.
  virtual void releaseCollected() noexcept = 0;

 private:
  friend class Sweeper;
  Sweeper* sweeper_ = nullptr;
  Sweepable* previous_ = nullptr;
  Sweepable* next_ = nullptr;
};

// One list of one kind of object in one environment.
class Sweeper {
 public:
  Sweeper() = default;
  Sweeper(const Sweeper&) = delete;
  Sweeper& operator=(const Sweeper&) = delete;
  ~Sweeper();

  // Gives back what dead objects hold, when the objects or bytes added since
  // the last sweep make the walk worth it (a quarter of the list, or 32 MiB),
  // so that a walk costs a few checks per object added.
  void sweepIfDue(Napi::Env env);

  std::size_t listed() const { return count_; }

 private:
  friend class Sweepable;
  void add(Sweepable* object, std::size_t bytes) noexcept;
  void remove(Sweepable* object) noexcept;

  Sweepable* first_ = nullptr;
  std::size_t count_ = 0;
  std::size_t addedSinceSweep_ = 0;
  std::size_t bytesSinceSweep_ = 0;
};

}  // namespace kestrow_ts
