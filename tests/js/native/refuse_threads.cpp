// Preloaded into a test process (LD_PRELOAD) so that tests can make the
// operating system refuse the next thread, as when a process has run out of
// threads. Every other thread is created by the real pthread_create.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace {
std::atomic<int> refusalsLeft{0};
}  // namespace

extern "C" {

__attribute__((visibility("default"))) void kestrow_testing_refuse_threads(int count) { refusalsLeft.store(count); }

__attribute__((visibility("default"))) int pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                                                          void* (*start)(void*), void* arg) {
  int left = refusalsLeft.load();
  while (left > 0) {
    if (refusalsLeft.compare_exchange_weak(left, left - 1)) return EAGAIN;
  }
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  return real(thread, attr, start, arg);
}

}  // extern "C"
