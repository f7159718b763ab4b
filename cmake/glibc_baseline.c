// Compiled into the prebuilt linux-x64 and linux-arm64 modules only
// (KESTROW_GLIBC_BASELINE): binds the module to symbol versions that glibc
// 2.30 already has, although it is built against a newer glibc.
//
// glibc 2.34 moved libpthread and libdl into libc and gave every pthread and
// dl function a new version; 2.33 made stat and lstat functions of their own. The functions
// still answer under their old versions, which glibc keeps for old programs.
// The linker sends every reference to the names below, the module's own and
// those of the statically linked libstdc++, to the __wrap_ function here
// (--wrap), and each wrapper calls the old version.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define KESTROW_HIDDEN __attribute__((visibility("hidden")))

// The oldest version of every glibc symbol is the one the architecture
// started with (glibc 2.2.5 for x86-64, 2.17 for aarch64), and the layout
// version of struct stat that __xstat and __lxstat take differs too.
#if defined(__x86_64__)
#define KESTROW_GLIBC_FIRST "GLIBC_2.2.5"
#define KESTROW_STAT_VERSION 1
#elif defined(__aarch64__)
#define KESTROW_GLIBC_FIRST "GLIBC_2.17"
#define KESTROW_STAT_VERSION 0
#else
#error "the glibc baseline knows x86-64 and aarch64 only"
#endif

#define KESTROW_OLD_VERSION(name, version)                                  \
  __asm__(".symver kestrow_old_" #name "," #name "@" version)

KESTROW_OLD_VERSION(pthread_create, KESTROW_GLIBC_FIRST);
KESTROW_OLD_VERSION(pthread_join, KESTROW_GLIBC_FIRST);
KESTROW_OLD_VERSION(pthread_detach, KESTROW_GLIBC_FIRST);
KESTROW_OLD_VERSION(pthread_once, KESTROW_GLIBC_FIRST);
KESTROW_OLD_VERSION(pthread_key_create, KESTROW_GLIBC_FIRST);
KESTROW_OLD_VERSION(__pthread_key_create, KESTROW_GLIBC_FIRST);
KESTROW_OLD_VERSION(pthread_key_delete, KESTROW_GLIBC_FIRST);
KESTROW_OLD_VERSION(pthread_getspecific, KESTROW_GLIBC_FIRST);
KESTROW_OLD_VERSION(pthread_setspecific, KESTROW_GLIBC_FIRST);
KESTROW_OLD_VERSION(pthread_cond_clockwait, "GLIBC_2.30");
KESTROW_OLD_VERSION(pthread_mutex_clocklock, "GLIBC_2.30");
KESTROW_OLD_VERSION(pthread_sigmask, KESTROW_GLIBC_FIRST);
KESTROW_OLD_VERSION(dlopen, KESTROW_GLIBC_FIRST);
KESTROW_OLD_VERSION(dlsym, KESTROW_GLIBC_FIRST);
KESTROW_OLD_VERSION(dlerror, KESTROW_GLIBC_FIRST);
KESTROW_OLD_VERSION(dladdr, KESTROW_GLIBC_FIRST);
KESTROW_OLD_VERSION(__xstat, KESTROW_GLIBC_FIRST);
KESTROW_OLD_VERSION(__lxstat, KESTROW_GLIBC_FIRST);

int kestrow_old_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
int kestrow_old_pthread_join(pthread_t, void**);
int kestrow_old_pthread_detach(pthread_t);
int kestrow_old_pthread_once(pthread_once_t*, void (*)(void));
int kestrow_old_pthread_key_create(pthread_key_t*, void (*)(void*));
int kestrow_old___pthread_key_create(pthread_key_t*, void (*)(void*));
int kestrow_old_pthread_key_delete(pthread_key_t);
void* kestrow_old_pthread_getspecific(pthread_key_t);
int kestrow_old_pthread_setspecific(pthread_key_t, const void*);
int kestrow_old_pthread_cond_clockwait(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*);
int kestrow_old_pthread_mutex_clocklock(pthread_mutex_t*, clockid_t, const struct timespec*);
int kestrow_old_pthread_sigmask(int, const sigset_t*, sigset_t*);
void* kestrow_old_dlopen(const char*, int);
void* kestrow_old_dlsym(void*, const char*);
char* kestrow_old_dlerror(void);
int kestrow_old_dladdr(const void*, Dl_info*);
int kestrow_old___xstat(int, const char*, struct stat*);
int kestrow_old___lxstat(int, const char*, struct stat*);

KESTROW_HIDDEN int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                                         void* (*start)(void*), void* arg) {
  return kestrow_old_pthread_create(thread, attr, start, arg);
}
KESTROW_HIDDEN int __wrap_pthread_join(pthread_t thread, void** result) {
  return kestrow_old_pthread_join(thread, result);
}
KESTROW_HIDDEN int __wrap_pthread_detach(pthread_t thread) { return kestrow_old_pthread_detach(thread); }
KESTROW_HIDDEN int __wrap_pthread_once(pthread_once_t* once, void (*init)(void)) {
  return kestrow_old_pthread_once(once, init);
}
KESTROW_HIDDEN int __wrap_pthread_key_create(pthread_key_t* key, void (*destructor)(void*)) {
  return kestrow_old_pthread_key_create(key, destructor);
}
// libstdc++ asks whether this one exists (a weak reference) to learn whether
// threads are in use; defined here, it always does.
KESTROW_HIDDEN int __wrap___pthread_key_create(pthread_key_t* key, void (*destructor)(void*)) {
  return kestrow_old___pthread_key_create(key, destructor);
}
KESTROW_HIDDEN int __wrap_pthread_key_delete(pthread_key_t key) { return kestrow_old_pthread_key_delete(key); }
KESTROW_HIDDEN void* __wrap_pthread_getspecific(pthread_key_t key) {
  return kestrow_old_pthread_getspecific(key);
}
KESTROW_HIDDEN int __wrap_pthread_setspecific(pthread_key_t key, const void* value) {
  return kestrow_old_pthread_setspecific(key, value);
}
KESTROW_HIDDEN int __wrap_pthread_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t clock,
                                                 const struct timespec* deadline) {
  return kestrow_old_pthread_cond_clockwait(cond, mutex, clock, deadline);
}
// std::timed_mutex waits on the steady clock through this one.
KESTROW_HIDDEN int __wrap_pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock,
                                                  const struct timespec* deadline) {
  return kestrow_old_pthread_mutex_clocklock(mutex, clock, deadline);
}
// glibc 2.32 gave it a new version in libc.
KESTROW_HIDDEN int __wrap_pthread_sigmask(int how, const sigset_t* set, sigset_t* old) {
  return kestrow_old_pthread_sigmask(how, set, old);
}

KESTROW_HIDDEN void* __wrap_dlopen(const char* file, int mode) { return kestrow_old_dlopen(file, mode); }
KESTROW_HIDDEN void* __wrap_dlsym(void* handle, const char* name) { return kestrow_old_dlsym(handle, name); }
KESTROW_HIDDEN char* __wrap_dlerror(void) { return kestrow_old_dlerror(); }
KESTROW_HIDDEN int __wrap_dladdr(const void* address, Dl_info* info) { return kestrow_old_dladdr(address, info); }

// Before 2.33, stat and lstat were inline calls of __xstat and __lxstat with
// the layout version of struct stat.
KESTROW_HIDDEN int __wrap_stat(const char* path, struct stat* result) {
  return kestrow_old___xstat(KESTROW_STAT_VERSION, path, result);
}
KESTROW_HIDDEN int __wrap_lstat(const char* path, struct stat* result) {
  return kestrow_old___lxstat(KESTROW_STAT_VERSION, path, result);
}

// libstdc++ skips atomic reference counting while this says the process has
// one thread (glibc 2.32 added it). Zero is always correct: counts stay atomic.
KESTROW_HIDDEN char __wrap___libc_single_threaded = 0;

// std::random_device draws from arc4random (glibc 2.36) where it exists;
// getentropy (2.25) reads the same kernel source. arc4random cannot fail,
// so neither may this: /dev/urandom is the second source, and without
// either there is no randomness to give.
KESTROW_HIDDEN uint32_t __wrap_arc4random(void) {
  uint32_t value;
  if (getentropy(&value, sizeof value) == 0) return value;
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t got = read(fd, &value, sizeof value);
    close(fd);
    if (got == (ssize_t)sizeof value) return value;
  }
  abort();
}
