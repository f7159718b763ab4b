#include "core/key.h"

#include <array>

namespace kestrow {
namespace {

#define KESTROW_KEY_COUNT_ONE(name, hid, mac, xkb) +1
constexpr std::size_t kKeyCount = 0 KESTROW_KEY_TABLE(KESTROW_KEY_COUNT_ONE);
#undef KESTROW_KEY_COUNT_ONE

constexpr std::array<Key, kKeyCount> kAllKeys = {
#define KESTROW_KEY_ELEMENT(name, hid, mac, xkb) Key::name,
    KESTROW_KEY_TABLE(KESTROW_KEY_ELEMENT)
#undef KESTROW_KEY_ELEMENT
};

}  // namespace

std::string_view toString(Key key) noexcept {
  switch (key) {
#define KESTROW_KEY_NAME(name, hid, mac, xkb) \
  case Key::name:                     \
    return #name;
    KESTROW_KEY_TABLE(KESTROW_KEY_NAME)
#undef KESTROW_KEY_NAME
  }
  // Values outside the set come straight from JavaScript; the text ends up
  // in "Cannot map input: {}", so it has to read as a reason.
  return "key code not in the key set";
}

bool isKey(std::uint16_t value) noexcept {
  switch (static_cast<Key>(value)) {
#define KESTROW_KEY_CASE(name, hid, mac, xkb) case Key::name:
    KESTROW_KEY_TABLE(KESTROW_KEY_CASE)
#undef KESTROW_KEY_CASE
    return true;
  }
  return false;
}

std::span<const Key> allKeys() noexcept { return kAllKeys; }

}  // namespace kestrow
