// Translation of one tapped platform event into a recorded InputEvent,
// apart from the platform so that it can be checked from tables.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>

#include "core/types.h"

namespace kestrow::mac {

// The event fields the translation reads, copied out of the platform event.
struct TapEventFields {
  std::uint32_t type = 0;
  LogicalPoint location;
  std::int64_t keyCode = 0;       // keyboard key code field
  std::int64_t buttonNumber = 0;  // mouse button number field
  std::int64_t scrollAxis1 = 0;   // vertical
  std::int64_t scrollAxis2 = 0;   // horizontal, positive to the left
  // Trackpads and Magic Mice: pixel deltas, the line deltas often 0.
  bool scrollContinuous = false;
  std::int64_t scrollPixels1 = 0;  // vertical
  std::int64_t scrollPixels2 = 0;  // horizontal, positive to the left
};

// Keys whose last flags-changed event was reported as a press. Keys from
// the code table are all below 256; fixed storage keeps the tap path free
// of allocation.
class HeldKeys {
 public:
  bool contains(Key key) const { return index(key) < bits_.size() && bits_.test(index(key)); }
  // Flips the key; returns true when it is now held.
  bool toggle(Key key);
  void clear() { bits_.reset(); }

 private:
  static std::size_t index(Key key) { return static_cast<std::size_t>(key); }
  std::bitset<256> bits_;
};

// Event types the tap asks for: exactly those translate() turns into events.
inline constexpr std::uint64_t kTapEventMask = 0x0E401CFE;

// Nothing for types that aren't recorded and for key codes without a key.
// Flags-changed events alternate a key between down and up in `held`.
std::optional<InputEvent> translateTapEvent(const TapEventFields& event, HeldKeys& held);

}  // namespace kestrow::mac
