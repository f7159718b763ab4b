// Readable views of what the stand-in recorded as posted.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "macstub/events_control.h"

namespace kestrow::mac::testing {

// One keyboard event as a test states it.
struct KeyPost {
  std::uint32_t type;
  std::int64_t keyCode;
  std::uint64_t flags;
  bool operator==(const KeyPost&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const KeyPost& p) {
  return out << "{type " << p.type << ", code 0x" << std::hex << p.keyCode << ", flags 0x" << p.flags << std::dec
             << "}";
}

inline std::vector<KeyPost> postedKeys() {
  std::vector<KeyPost> keys;
  for (const auto& e : macstub::control::postedEvents()) keys.push_back({e.type, e.keyCode(), e.flags});
  return keys;
}

}  // namespace kestrow::mac::testing
