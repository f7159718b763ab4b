/* What both plain-Xlib floor programs need: the clock the harness reads
 * (CLOCK_MONOTONIC, as Node's hrtime), UTF-8 decoding and the keysym of a
 * character. Include after <X11/keysym.h>, <stdint.h> and <time.h>. */
#ifndef KESTROW_BENCH_FLOOR_COMMON_H
#define KESTROW_BENCH_FLOOR_COMMON_H

static int64_t now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

/* UTF-8 to code points; returns the count. */
static int decode_utf8(const char* s, uint32_t* out, int max) {
  int n = 0;
  const unsigned char* p = (const unsigned char*)s;
  while (*p && n < max) {
    uint32_t c = *p++;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra) c &= (uint32_t)(0x3F >> extra);
    while (extra-- > 0 && *p) c = (c << 6) | (*p++ & 0x3F);
    out[n++] = c;
  }
  return n;
}

static KeySym keysym_for(uint32_t c) {
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return (KeySym)c;
  if (c == '\n') return XK_Return;
  return (KeySym)(0x01000000 | c);
}

#endif
