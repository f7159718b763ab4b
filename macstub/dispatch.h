// Stand-in for the parts of libdispatch the backend uses: counting
// semaphores, serial queues with queue-specific values, asynchronous and
// synchronous submission of functions, and dispatch_time. Objects carry
// reference counts (dispatch_retain / dispatch_release); a queue keeps
// itself alive while it has work, as the real one does.
//
// Time is the stand-in clock's (stub_clock.h): a timed semaphore wait that
// nothing can satisfy moves virtual time to its deadline at once.
#pragma once

#include <cstddef>
#include <cstdint>

typedef std::uint64_t dispatch_time_t;
inline constexpr dispatch_time_t DISPATCH_TIME_NOW = 0;
inline constexpr dispatch_time_t DISPATCH_TIME_FOREVER = ~std::uint64_t{0};

typedef void (*dispatch_function_t)(void*);

struct dispatch_queue_s;
struct dispatch_semaphore_s;
struct dispatch_queue_attr_s;
typedef dispatch_queue_s* dispatch_queue_t;
typedef dispatch_semaphore_s* dispatch_semaphore_t;
typedef dispatch_queue_attr_s* dispatch_queue_attr_t;
#define DISPATCH_QUEUE_SERIAL nullptr

dispatch_time_t dispatch_time(dispatch_time_t when, std::int64_t deltaNanoseconds);

dispatch_semaphore_t dispatch_semaphore_create(long value);
// Returns non-zero when a waiter was woken.
long dispatch_semaphore_signal(dispatch_semaphore_t semaphore);
// Returns 0 once signalled, non-zero when the deadline passed first.
long dispatch_semaphore_wait(dispatch_semaphore_t semaphore, dispatch_time_t timeout);

// A serial queue; attr must be DISPATCH_QUEUE_SERIAL.
dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr);
const char* dispatch_queue_get_label(dispatch_queue_t queue);
void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work);
// The main queue: its tasks run only on the main thread, when the test
// runs them (control::runMainQueue), as in a host whose main thread serves
// the queue; in a plain Node process nothing ever does. dispatch_sync_f on
// it aborts: the platform would deadlock (from the main thread) or wait
// for ever (from any other).
dispatch_queue_t dispatch_get_main_queue(void);
// Runs work after everything submitted before it has finished. Called from a
// task of the same queue it deadlocks on the real platform; the stand-in
// aborts with a message instead.
void dispatch_sync_f(dispatch_queue_t queue, void* context, dispatch_function_t work);
void dispatch_queue_set_specific(dispatch_queue_t queue, const void* key, void* context,
                                 dispatch_function_t destructor);
// The value stored under key on the queue running the caller, or null.
void* dispatch_get_specific(const void* key);

void dispatch_retain(dispatch_queue_t object);
void dispatch_retain(dispatch_semaphore_t object);
void dispatch_release(dispatch_queue_t object);
void dispatch_release(dispatch_semaphore_t object);

namespace macstub::control {
// Semaphores and queues not yet released by their last holder.
std::size_t liveDispatchObjects();
// Runs the main queue's pending tasks on the calling thread, which must be
// the main thread; returns how many ran. Reset leaves pending tasks alone:
// the main queue belongs to the process, not to one test.
std::size_t runMainQueue();
std::size_t pendingMainQueueTasks();
}  // namespace macstub::control
