/* kestrow_rebind_floor: the plain-Xlib floor for typing more distinct
 * characters than the keymap has empty keycodes. Characters on a key (first
 * or shifted level) are typed there; every other character is bound to an
 * empty keycode. Once all are bound, the least recently typed one is rebound,
 * but only when its last keystroke was sent REUSE_MS ago or earlier (clients
 * read a changed mapping after the change, so a keycode rebound sooner would
 * be decoded with the new symbol for its earlier keystroke).
 *
 *   kestrow_rebind_floor TEXT REUSE_MS
 *       types the UTF-8 TEXT; prints "ns <elapsed>", "waits <count> <ns>" and
 *       "bound <keycodes>" (left bound: `kestrow_floor restore` gives them back
 *       once the harness has seen every character)
 *
 * Times are CLOCK_MONOTONIC nanoseconds, the clock Node's hrtime reads.
 */
#define _POSIX_C_SOURCE 200809L
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "floor_common.h"

#define MAX_CHARS 4096
#define MAX_SPARES 256

static void sleep_ns(int64_t ns) {
  struct timespec ts = {(time_t)(ns / 1000000000), (long)(ns % 1000000000)};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

struct spare {
  unsigned int code;
  KeySym sym; /* NoSymbol while free */
  int64_t last_sent;
};

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: kestrow_rebind_floor TEXT REUSE_MS\n");
    return 1;
  }
  const int64_t reuse_ns = (int64_t)atoi(argv[2]) * 1000000;
  Display* d = XOpenDisplay(NULL);
  if (d == NULL) {
    fprintf(stderr, "kestrow_rebind_floor: cannot open display\n");
    return 2;
  }
  static uint32_t chars[MAX_CHARS];
  const int n = decode_utf8(argv[1], chars, MAX_CHARS);
  const int64_t start = now_ns();

  int min_code = 0, max_code = 0;
  XDisplayKeycodes(d, &min_code, &max_code);
  int per = 0;
  KeySym* map = XGetKeyboardMapping(d, (KeyCode)min_code, max_code - min_code + 1, &per);
  static struct spare spares[MAX_SPARES];
  int spare_count = 0;
  for (int kc = max_code; kc >= min_code && spare_count < MAX_SPARES; --kc) {
    int empty = 1;
    for (int level = 0; level < per; ++level) empty &= map[(kc - min_code) * per + level] == NoSymbol;
    if (empty) spares[spare_count++] = (struct spare){(unsigned int)kc, NoSymbol, 0};
  }
  if (spare_count == 0) {
    fprintf(stderr, "kestrow_rebind_floor: no empty keycode\n");
    return 3;
  }
  const unsigned int shift = XKeysymToKeycode(d, XK_Shift_L);
  int waits = 0;
  int64_t waited = 0;
  for (int i = 0; i < n; ++i) {
    const KeySym sym = keysym_for(chars[i]);
    unsigned int code = 0;
    int shifted = 0;
    for (int level = 0; level < 2 && level < per && code == 0; ++level) {
      for (int kc = min_code; kc <= max_code; ++kc) {
        if (map[(kc - min_code) * per + level] == sym) {
          code = (unsigned int)kc;
          shifted = level;
          break;
        }
      }
    }
    struct spare* slot = NULL;
    if (code == 0) {
      for (int s = 0; s < spare_count && slot == NULL; ++s) {
        if (spares[s].sym == sym) slot = &spares[s];
      }
      if (slot == NULL) {
        /* A free spare, else the least recently typed one. */
        for (int s = 0; s < spare_count; ++s) {
          if (spares[s].sym == NoSymbol) {
            slot = &spares[s];
            break;
          }
          if (slot == NULL || spares[s].last_sent < slot->last_sent) slot = &spares[s];
        }
        if (slot->sym != NoSymbol) {
          const int64_t age = now_ns() - slot->last_sent;
          if (age < reuse_ns) {
            ++waits;
            waited += reuse_ns - age;
            sleep_ns(reuse_ns - age);
          }
        }
        KeySym syms[2] = {sym, sym};
        XChangeKeyboardMapping(d, (int)slot->code, 2, syms, 1);
        slot->sym = sym;
      }
      code = slot->code;
    }
    if (shifted) XTestFakeKeyEvent(d, shift, True, 0);
    XTestFakeKeyEvent(d, code, True, 0);
    XTestFakeKeyEvent(d, code, False, 0);
    if (shifted) XTestFakeKeyEvent(d, shift, False, 0);
    if (slot != NULL) {
      /* Sent now, so that its age counts from when the server has it. */
      XFlush(d);
      slot->last_sent = now_ns();
    }
  }
  XSync(d, False);
  printf("ns %lld\nwaits %d %lld\nbound", (long long)(now_ns() - start), waits, (long long)waited);
  for (int s = 0; s < spare_count; ++s) {
    if (spares[s].sym != NoSymbol) printf(" %u", spares[s].code);
  }
  printf("\n");
  XFree(map);
  XCloseDisplay(d);
  return 0;
}
