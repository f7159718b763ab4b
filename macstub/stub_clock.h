// The stand-in's clock: virtual nanoseconds shared by dispatch_time, the
// host tick counter, the CoreMedia host clock and every delayed answer the
// stand-in frameworks give (shareable content, stream start and stop).
//
// Time does not pass on its own. It jumps forward only when a thread blocks
// in a timed wait and nothing in the stand-in is in flight (no due answer,
// no dispatch queue running a task): then it moves to the earlier of the
// wait's deadline and the next scheduled answer. A 5-second time-out thus
// costs microseconds, and "answer after 6 s" against "wait 5 s" always
// times out first.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace macstub {

// The value that never arrives: an answer scheduled at it stays pending
// until reset, as a completion the platform never calls.
inline constexpr std::uint64_t kNever = ~std::uint64_t{0};

std::uint64_t nowNanoseconds();

// Runs task on the stand-in's framework thread once virtual time reaches
// nowNanoseconds() + delay (kNever: never). Tasks run one at a time.
void runAfter(std::uint64_t delayNanoseconds, std::function<void()> task);

// Blocks until ready() holds (true) or the deadline in virtual nanoseconds
// passes (false). ready() is evaluated under the clock's lock, so whatever
// it reads must be written under clockLock() followed by clockChanged().
bool waitUntil(const std::function<bool()>& ready, std::uint64_t deadline);

// The same, for a caller that already holds clockMutex() through lock.
bool waitUntilLocked(std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready, std::uint64_t deadline);

// The lock and the notification that waiters of waitUntil listen to.
std::mutex& clockMutex();
void clockChanged();
// Counts work in flight up or down; the caller holds clockMutex().
void adjustWorkLocked(int delta);

// Dispatch queues report running tasks so that time never jumps while the
// stand-in still has work in flight.
void beginWork();
void endWork();

namespace control {
// Moves virtual time forward by delta, runs every answer that falls due and
// returns once none is running.
void advanceClock(std::uint64_t deltaNanoseconds);
// Waits (in real time) until no scheduled answer is due or running and no
// dispatch queue runs a task.
void waitUntilIdle();
// Drops answers that are still pending (those scheduled at kNever or in the
// future); part of the stand-in's reset.
void dropPendingAnswers();
std::size_t pendingAnswerCount();
}  // namespace control

}  // namespace macstub
