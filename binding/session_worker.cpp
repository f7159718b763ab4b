#include "binding/session_worker.h"

#include <chrono>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "binding/errors.h"

namespace kestrow_ts {
namespace {

constexpr auto kSpinBeforeSleep = std::chrono::microseconds(100);

// One step of a busy wait: tells the core it spins (and, on a shared core,
// lets the sibling thread run) without giving up the time slice.
inline void spinPause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

}  // namespace

namespace detail {

void settleFinishedJobs(Napi::Env env, Napi::Function, SessionWorker* worker, std::nullptr_t*) {
  // No environment: the function is closing with calls still queued.
  if (static_cast<napi_env>(env) == nullptr) return;
  // Nothing may leave a thread-safe call: while a worker thread is being
  // terminated every Node-API call fails, and node-addon-api throws then.
  try {
    worker->settleFinished(env);
  } catch (...) {
  }
}

}  // namespace detail

SessionWorker::SessionWorker(Napi::Env env, Settle settle) : settle_(std::move(settle)) {
  finished_ = FinishedFunction::New(env, "kestrow-ts-session", 0, 1, this);
  // Only jobs that wait for their promise keep the event loop alive.
  finished_.Unref(env);
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error& refused) {
    finished_.Release();
    throw Napi::Error::New(env, std::string("could not start the session thread: ") + refused.what());
  }
  // The worker is joined before Node.js closes the thread-safe function at
  // teardown (hooks run in reverse order of registration).
  if (napi_add_env_cleanup_hook(env, &SessionWorker::onEnvironmentTeardown, this) == napi_ok) teardownHookEnv_ = env;
}

SessionWorker::~SessionWorker() {
  shutdown();
  if (teardownHookEnv_ != nullptr) {
    napi_remove_env_cleanup_hook(teardownHookEnv_, &SessionWorker::onEnvironmentTeardown, this);
  }
  session_.reset();
}

void SessionWorker::onEnvironmentTeardown(void* self) {
  auto* worker = static_cast<SessionWorker*>(self);
  worker->teardownHookEnv_ = nullptr;  // being run: not to be removed again
  worker->shutdown();
}

Napi::Promise SessionWorker::enqueue(Napi::Env env, JobWork work, std::shared_ptr<kestrow::StopToken> token,
                                     std::uint32_t ticket, bool last, std::chrono::microseconds waitUpTo,
                                     bool keepAtClose) {
  Napi::Promise::Deferred deferred = Napi::Promise::Deferred::New(env);
  if (!accepting()) {
    Napi::Error closed = Napi::Error::New(env, "Session has been closed");
    closed.Set("code", Napi::String::New(env, "SessionClosed"));
    deferred.Reject(closed.Value());
    return deferred.Promise();
  }
  auto job = std::make_unique<Job>();
  job->work = std::move(work);
  job->token = token ? std::move(token) : std::make_shared<kestrow::StopToken>();
  job->last = last;
  job->keepAtClose = keepAtClose;
  job->waited = waitUpTo.count() > 0 && !last && unsettled_ == 0;
  job->ticket = ticket;
  job->deferred = deferred;
  Job& queued = *job;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.push_back(std::move(job));
    waitingCount_.fetch_add(1, std::memory_order_release);
  }
  queued_.notify_one();
  if (last) accepting_ = false;
  if (queued.waited && waitForFinish(queued, waitUpTo)) {
    std::unique_ptr<Job> finished(&queued);  // handed over by the worker
    settleOne(env, *finished);
    return deferred.Promise();
  }
  if (unsettled_++ == 0) finished_.Ref(env);
  return deferred.Promise();
}

bool SessionWorker::waitForFinish(Job& job, std::chrono::microseconds waitUpTo) noexcept {
  const auto giveUpAt = std::chrono::steady_clock::now() + waitUpTo;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (job.handover.load(std::memory_order_acquire) == Handover::Finished) return true;
      spinPause();
    }
    if (std::chrono::steady_clock::now() >= giveUpAt) break;
  }
  Handover running = Handover::Running;
  // Lost only to the worker finishing it just now.
  return !job.handover.compare_exchange_strong(running, Handover::Detached, std::memory_order_acq_rel);
}

void SessionWorker::run() noexcept {
  for (;;) {
    // In an awaited loop the next job comes a few microseconds after the
    // last one settled: a short spin takes it without a wake-up, which costs
    // more than the job itself.
    const auto spinUntil = std::chrono::steady_clock::now() + kSpinBeforeSleep;
    while (waitingCount_.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < spinUntil) {
      for (int i = 0; i < 32; ++i) spinPause();
    }
    std::unique_ptr<Job> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      queued_.wait(lock, [this] { return shuttingDown_ || !waiting_.empty(); });
      if (shuttingDown_) break;
      job = std::move(waiting_.front());
      waiting_.pop_front();
      waitingCount_.fetch_sub(1, std::memory_order_release);
      runningJob_ = job.get();
    }
    job->skipped = job->token->cancelled();
    if (!job->skipped) {
      kestrow::StopTokenScope scope(*job->token);
      try {
        job->outcome = job->work(session_);
      } catch (const std::exception& thrown) {
        job->outcome = JobOutcome{errorFromException(thrown), {}};
      }
    }
    const bool last = job->last;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      runningJob_ = nullptr;
    }
    if (job->waited) {
      Handover running = Handover::Running;
      if (job->handover.compare_exchange_strong(running, Handover::Finished, std::memory_order_acq_rel)) {
        // The JavaScript thread waits for it and owns it from here on.
        job.release();  // NOLINT(bugprone-unused-return-value)
        continue;
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_.push_back(std::move(job));
    }
    // Refused only while the function closes, when nobody waits any more.
    finished_.NonBlockingCall();
    if (last) break;
  }
  // After a closing job the session is gone already; after a shutdown it is
  // left for the owner, which first stops what still uses it.
}

void SessionWorker::settleFinished(Napi::Env env) {
  std::deque<std::unique_ptr<Job>> finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished.swap(done_);
  }
  for (std::unique_ptr<Job>& job : finished) {
    settleOne(env, *job);
    if (--unsettled_ == 0) {
      try {
        finished_.Unref(env);
      } catch (...) {
        // The environment is going: nothing is kept alive any more.
      }
    }
    if (job->last && thread_.joinable()) {
      thread_.join();  // the worker has left its loop
      finished_.Release();
    }
  }
}

void SessionWorker::settleOne(Napi::Env env, Job& job) noexcept {
  Ending ending;
  // Cut short, or never started: a job that ran to its end took effect
  // whole, whenever a stop was asked for.
  ending.aborted = job.skipped || job.token->honoured();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending.closedOut = job.closedOut;
  }
  try {
    settle_(env, *job.deferred, job.outcome, ending, job.ticket);
  } catch (...) {
    // Only while the environment goes, when nobody waits for the promise.
  }
}

void SessionWorker::closeOut() noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::unique_ptr<Job>& job : waiting_) {
    if (job->keepAtClose) continue;
    job->closedOut = true;
    job->token->cancel();
  }
  if (runningJob_ != nullptr && !runningJob_->keepAtClose) {
    runningJob_->closedOut = true;
    runningJob_->token->cancel();
  }
}

void SessionWorker::shutdown() noexcept {
  if (!thread_.joinable()) return;
  if (teardownHookEnv_ != nullptr) {
    napi_remove_env_cleanup_hook(teardownHookEnv_, &SessionWorker::onEnvironmentTeardown, this);
    teardownHookEnv_ = nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shuttingDown_ = true;
    if (runningJob_ != nullptr) runningJob_->token->cancel();
  }
  queued_.notify_all();
  thread_.join();
  finished_.Abort();
}

}  // namespace kestrow_ts
