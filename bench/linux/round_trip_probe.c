/* Another client beside the typist: an XSync every millisecond for the given
 * number of seconds, then one line: "<round trips> <worst ms> <median ms>".
 * A server grab held by the typist shows as a long round trip. */
#define _POSIX_C_SOURCE 200809L
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int compare(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? atof(argv[1]) : 2.0;
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) return 1;
  XSync(display, False);
  static double trips[200000];
  size_t count = 0;
  const double end = now_ms() + seconds * 1e3;
  const struct timespec gap = {0, 1000000};
  while (now_ms() < end && count < sizeof trips / sizeof trips[0]) {
    const double start = now_ms();
    XSync(display, False);
    trips[count++] = now_ms() - start;
    nanosleep(&gap, NULL);
  }
  qsort(trips, count, sizeof trips[0], compare);
  printf("%zu %.2f %.2f\n", count, count ? trips[count - 1] : 0.0, count ? trips[count / 2] : 0.0);
  XCloseDisplay(display);
  return 0;
}
