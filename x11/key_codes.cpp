/*
 * Looks up a key's XKB name in a switch generated from KESTROW_KEY_TABLE; unmatched keys give an
 * empty view.
 */
#include "x11/key_codes.h"

namespace kestrow::x11 {

std::string_view xkbKeyName(Key key) noexcept {
  switch (key) {
#define KESTROW_XKB_NAME(name, hid, mac, xkb) \
  case Key::name:                             \
    return xkb;
    KESTROW_KEY_TABLE(KESTROW_XKB_NAME)
#undef KESTROW_XKB_NAME
  }
  return {};
}

}  // namespace kestrow::x11
