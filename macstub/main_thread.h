// Stand-in for the one thread call the backend makes: whether the caller is
// the process's main thread (its first thread, where Node runs JavaScript).
#pragma once

extern "C" {
// Non-zero on the main thread.
int pthread_main_np(void);
}
