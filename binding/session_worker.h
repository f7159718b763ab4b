// The worker of one promise-based session: a thread of its own that creates
// the session, runs every operation on it in the order they were queued and
// destroys it at the end, so the JavaScript thread never waits for the
// platform. Each job settles a promise on the JavaScript thread.
#pragma once

#include <napi.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <optional>
#include <thread>

#include "core/error.h"
#include "core/pause.h"
#include "core/session.h"

namespace kestrow_ts {

// What a job leaves for the JavaScript thread: an error, or a function that
// builds the value its promise resolves with (none: undefined).
struct JobOutcome {
  std::optional<kestrow::Error> error;
  std::function<Napi::Value(Napi::Env)> value;
};

// A job's work, run on the worker with the session slot (empty before the
// creating job and after the closing one) and the job's stop token bound to
// the thread.
using JobWork = std::function<JobOutcome(std::unique_ptr<kestrow::Session>& session)>;

class SessionWorker;
namespace detail {
void settleFinishedJobs(Napi::Env env, Napi::Function, SessionWorker* worker, std::nullptr_t*);
}  // namespace detail

class SessionWorker {
 public:
  // How a job ended, beside its outcome: whole, or cut short by its token
  // (never started, or stopped at one of its steps); `closedOut` when the
  // session's close cancelled it.
  struct Ending {
    bool aborted = false;
    bool closedOut = false;
  };
  // Settles a job on the JavaScript thread: rejects when it was aborted,
  // else with the coded error, else resolves. Never throws.
  using Settle = std::function<void(Napi::Env env, Napi::Promise::Deferred& deferred, JobOutcome& outcome,
                                    Ending ending, std::uint32_t ticket)>;

  // JavaScript thread. Starts the thread; throws a plain Error when none can
  // be started.
  SessionWorker(Napi::Env env, Settle settle);
  SessionWorker(const SessionWorker&) = delete;
  SessionWorker& operator=(const SessionWorker&) = delete;
  // shutdown(), then the session (if no closing job took it) goes.
  ~SessionWorker();

  // JavaScript thread. Cancels what runs, drops what waits (its promises
  // never settle: only reached when nothing waits or the environment goes),
  // and joins. The session stays until the worker is destroyed, so that its
  // owner can first stop what still uses it.
  void shutdown() noexcept;

  // JavaScript thread. Queues the work behind everything queued before it and
  // returns its promise. `token` lets the caller cancel it; a job cancelled
  // before it starts never runs. With `last`, the worker ends after it and
  // every later job is refused.
  // `ticket` is handed back to the settle function.
  //
  // A short job (`waitUpTo` above zero) that finds nothing of the session
  // unsettled ahead of it is waited for here, up to that long: when it
  // finishes in time, it is settled before enqueue returns, without the trip
  // back through the event loop, which costs more than such a job. Promises
  // still settle in call order (nothing was unsettled ahead of it), the work
  // still runs on the worker, and a job that blocks (a server that does not
  // answer) only costs the JavaScript thread the wait: it is then settled
  // through the event loop as any other.
  // A job queued with `keepAtClose` is left to run by closeOut().
  Napi::Promise enqueue(Napi::Env env, JobWork work, std::shared_ptr<kestrow::StopToken> token,
                        std::uint32_t ticket, bool last,
                        std::chrono::microseconds waitUpTo = std::chrono::microseconds::zero(),
                        bool keepAtClose = false);

  // JavaScript thread, when the session closes: every waiting job (but those
  // kept at close) is cancelled and never runs, the running one is asked to
  // stop at its next step; their promises reject as closed out.
  void closeOut() noexcept;

  // JavaScript thread: false once a last job was queued or the worker ended.
  bool accepting() const { return accepting_ && thread_.joinable(); }

 private:
  // Where a waited-for job stands: the worker moves it from Running to
  // Finished (the JavaScript thread then owns it), or the JavaScript thread
  // from Running to Detached when it stops waiting (then it goes the way of
  // every other job). Jobs nobody waits for stay Running.
  enum class Handover : int { Running, Finished, Detached };

  struct Job {
    JobWork work;
    std::shared_ptr<kestrow::StopToken> token;
    bool last = false;
    bool waited = false;  // set before the job is queued
    bool keepAtClose = false;
    bool closedOut = false;  // under mutex_ while queued or running
    bool skipped = false;    // worker: cancelled before it started
    std::atomic<Handover> handover{Handover::Running};
    std::uint32_t ticket = 0;
    // JavaScript thread only; carried through the worker untouched.
    std::optional<Napi::Promise::Deferred> deferred;
    JobOutcome outcome;
  };

  friend void detail::settleFinishedJobs(Napi::Env, Napi::Function, SessionWorker*, std::nullptr_t*);
  using FinishedFunction =
      Napi::TypedThreadSafeFunction<SessionWorker, std::nullptr_t, detail::settleFinishedJobs>;

  void run() noexcept;
  void settleFinished(Napi::Env env);
  void settleOne(Napi::Env env, Job& job) noexcept;
  // JavaScript thread: true when the waited-for job finished in time.
  static bool waitForFinish(Job& job, std::chrono::microseconds waitUpTo) noexcept;
  static void onEnvironmentTeardown(void* self);

  Settle settle_;  // JavaScript thread only
  // Called by the worker after each job; refs the loop only while jobs wait.
  FinishedFunction finished_;
  std::size_t unsettled_ = 0;  // JavaScript thread only
  bool accepting_ = true;      // JavaScript thread only
  napi_env teardownHookEnv_ = nullptr;

  // Worker thread only while the thread runs.
  std::unique_ptr<kestrow::Session> session_;

  // Shared, under mutex_.
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::unique_ptr<Job>> waiting_;
  std::atomic<std::size_t> waitingCount_{0};  // waiting_.size(), read without the lock
  std::deque<std::unique_ptr<Job>> done_;
  Job* runningJob_ = nullptr;  // the job on the worker
  bool shuttingDown_ = false;

  std::thread thread_;  // started and joined by the JavaScript thread
};

}  // namespace kestrow_ts
