#include "wayland/keyboard.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "wayland/text_keymap.h"

namespace kestrow::wayland {
namespace {

// Clients bind the seat's keyboard only once it appears, which is when the
// virtual keyboard is created: keys sent sooner are lost to them.
constexpr auto kSettle = std::chrono::milliseconds(100);
// How long after a text the full keymap comes back, unless more text comes.
constexpr auto kRestoreAfter = std::chrono::milliseconds(20);

std::string_view xkbKeyName(Key key) {
  switch (key) {
#define KESTROW_WAYLAND_KEY_NAME(name, hid, mac, xkb) \
  case Key::name: return xkb;
    KESTROW_KEY_TABLE(KESTROW_WAYLAND_KEY_NAME)
#undef KESTROW_WAYLAND_KEY_NAME
  }
  return "";
}

// The keymap the compositor sends to a keyboard of the seat: the user's
// layout when the seat has a keyboard already.
struct SeatKeymap {
  std::string text;
  bool done = false;
};

void onKeymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
  auto* keymap = static_cast<SeatKeymap*>(data);
  keymap->done = true;
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 1) {
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped != MAP_FAILED) {
      keymap->text.assign(static_cast<const char*>(mapped), strnlen(static_cast<const char*>(mapped), size));
      munmap(mapped, size);
    }
  }
  close(fd);
}
void onEnter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void onLeave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void onKey(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void onModifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void onRepeatInfo(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
const wl_keyboard_listener kKeyboardListener = {onKeymap, onEnter, onLeave, onKey, onModifiers, onRepeatInfo};

std::string seatKeymap(WaylandConnection& connection) {
  const Globals& g = connection.globals();
  if ((g.seatCapabilities & WL_SEAT_CAPABILITY_KEYBOARD) == 0) return {};
  SeatKeymap keymap;
  wl_keyboard* keyboard = wl_seat_get_keyboard(g.seat);
  wl_keyboard_add_listener(keyboard, &kKeyboardListener, &keymap);
  (void)connection.roundtrip();
  if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(keyboard)) >= WL_KEYBOARD_RELEASE_SINCE_VERSION) {
    wl_keyboard_release(keyboard);
  } else {
    wl_keyboard_destroy(keyboard);
  }
  return keymap.text;
}

Error noKeyboard(const std::string& reason) { return Error::unsupported("keyboard input: " + reason); }

}  // namespace

WaylandKeyboardBackend::WaylandKeyboardBackend(WaylandConnection& connection) : connection_(connection) {
  const Globals& g = connection.globals();
  if (g.keyboardManager == nullptr || g.seat == nullptr) {
    unavailableReason_ = "the Wayland compositor \"" + connection.displayName() +
                         "\" offers no virtual keyboard (zwp_virtual_keyboard_manager_v1)";
    return;
  }
  context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (context_ == nullptr) {
    unavailableReason_ = "xkbcommon cannot create a context";
    return;
  }
  keymapText_ = seatKeymap(connection);
  if (!keymapText_.empty()) {
    keymap_ = xkb_keymap_new_from_string(context_, keymapText_.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                         XKB_KEYMAP_COMPILE_NO_FLAGS);
  }
  if (keymap_ == nullptr) {
    // XKB_DEFAULT_RULES, _MODEL, _LAYOUT, _VARIANT and _OPTIONS, or US.
    keymap_ = xkb_keymap_new_from_names(context_, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap_ == nullptr) {
      unavailableReason_ = "xkbcommon cannot compile the keymap that XKB_DEFAULT_* describe";
      return;
    }
    char* text = xkb_keymap_get_as_string(keymap_, XKB_KEYMAP_FORMAT_TEXT_V1);
    keymapText_ = text != nullptr ? text : "";
    std::free(text);
  }
  state_ = xkb_state_new(keymap_);
  std::lock_guard lock(connection_.mutex());
  keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(g.keyboardManager, g.seat);
  uploadKeymap(keymapText_);
  sendModifiers(true);
  (void)connection_.flush();
  readyAt_ = std::chrono::steady_clock::now() + kSettle;
  restorer_ = std::thread([this] { runRestorer(); });
}

WaylandKeyboardBackend::~WaylandKeyboardBackend() {
  if (restorer_.joinable()) {
    {
      std::lock_guard lock(connection_.mutex());
      quit_ = true;
      restoreFullKeymap();
    }
    restoreWake_.notify_one();
    restorer_.join();
  }
  releaseHeldKeys();
  if (keyboard_ != nullptr) {
    std::lock_guard lock(connection_.mutex());
    zwp_virtual_keyboard_v1_destroy(keyboard_);
    (void)connection_.flush();
  }
  if (state_ != nullptr) xkb_state_unref(state_);
  if (keymap_ != nullptr) xkb_keymap_unref(keymap_);
  if (context_ != nullptr) xkb_context_unref(context_);
}

void WaylandKeyboardBackend::uploadKeymap(const std::string& text) {
  // The compositor maps the descriptor; the library sends a duplicate of it.
  const int fd = memfd_create("kestrow-keymap", MFD_CLOEXEC);
  if (fd < 0) return;
  const std::size_t size = text.size() + 1;  // the terminating zero is part of it
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = write(fd, text.c_str() + written, size - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  if (written == size) {
    zwp_virtual_keyboard_v1_keymap(keyboard_, ZWP_VIRTUAL_KEYBOARD_V1_KEYMAP_FORMAT_XKB_V1, fd,
                                   static_cast<std::uint32_t>(size));
  }
  close(fd);
}

// The compositor takes the modifiers from this request, not from the keys.
void WaylandKeyboardBackend::sendModifiers(bool force) {
  const std::uint32_t mods[4] = {
      xkb_state_serialize_mods(state_, XKB_STATE_MODS_DEPRESSED),
      xkb_state_serialize_mods(state_, XKB_STATE_MODS_LATCHED),
      xkb_state_serialize_mods(state_, XKB_STATE_MODS_LOCKED),
      xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE),
  };
  if (!force && std::memcmp(mods, sentMods_, sizeof mods) == 0) return;
  std::memcpy(sentMods_, mods, sizeof mods);
  zwp_virtual_keyboard_v1_modifiers(keyboard_, mods[0], mods[1], mods[2], mods[3]);
}

Result<void> WaylandKeyboardBackend::usable() {
  if (keyboard_ == nullptr) return noKeyboard(unavailableReason_);
  if (readyAt_ != std::chrono::steady_clock::time_point{}) {
    std::this_thread::sleep_until(readyAt_);
    readyAt_ = {};
  }
  return {};
}

Result<void> WaylandKeyboardBackend::key(Key key, bool down) {
  if (auto ok = usable(); !ok) return ok;
  const auto number = static_cast<std::uint16_t>(key);
  xkb_keycode_t keycode = XKB_KEYCODE_INVALID;
  if (number < keycodes_.size() && keycodes_[number] != 0) {
    keycode = keycodes_[number];
  } else {
    const std::string name(xkbKeyName(key));
    if (!name.empty()) keycode = xkb_keymap_key_by_name(keymap_, name.c_str());
    if (keycode == XKB_KEYCODE_INVALID || keycode < 8) return Error::unmappableInput(toString(key));
    if (number < keycodes_.size()) keycodes_[number] = keycode;
  }
  const std::uint32_t evdev = keycode - 8;
  std::lock_guard lock(connection_.mutex());
  restoreFullKeymap();  // keys mean what the full keymap says
  zwp_virtual_keyboard_v1_key(keyboard_, eventTime(), evdev, down ? 1u : 0u);
  if (down) {
    held_.insert(evdev);
  } else {
    held_.erase(evdev);
  }
  // Only a key that changes the state (a modifier) changes what is sent.
  if (xkb_state_update_key(state_, keycode, down ? XKB_KEY_DOWN : XKB_KEY_UP) != 0) sendModifiers(false);
  return connection_.flush();
}

Result<void> WaylandKeyboardBackend::keyDown(Key key) { return this->key(key, true); }
Result<void> WaylandKeyboardBackend::keyUp(Key key) { return this->key(key, false); }

Result<void> WaylandKeyboardBackend::typeUnicode(std::uint32_t codePoint) {
  std::size_t typed = 0;
  return typeUnicodeText(std::span(&codePoint, 1), typed);
}

Result<void> WaylandKeyboardBackend::sendText(std::span<const std::uint32_t> keysyms, std::size_t& typed) {
  std::unique_lock lock(connection_.mutex());
  std::size_t next = 0;
  while (next < keysyms.size()) {
    // This round's keys: those of the text keymap in use while the new ones
    // fit beside them (the pieces of one text mostly share characters),
    // else a keymap of the text's own from here on.
    std::vector<std::uint32_t> keys = textActive_ ? textKeys_ : std::vector<std::uint32_t>{};
    bool changed = !textActive_;
    std::size_t end = next;
    while (end < keysyms.size()) {
      if (std::find(keys.begin(), keys.end(), keysyms[end]) != keys.end()) {
        ++end;
        continue;
      }
      if (keys.size() == kTextKeysPerKeymap) {
        if (end > next) break;  // the round so far goes out first
        keys.clear();           // a round of its own, from scratch
      }
      keys.push_back(keysyms[end++]);
      changed = true;
    }
    if (changed) {
      uploadKeymap(textKeymap(keys));
      // Nothing held changes what the text's keys type (they have one
      // level), but a held Control would make shortcuts of them.
      zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
      textKeys_ = keys;
      textActive_ = true;
    }
    for (std::size_t i = next; i < end; ++i) {
      const auto slot = static_cast<std::uint32_t>(std::find(keys.begin(), keys.end(), keysyms[i]) - keys.begin());
      const std::uint32_t evdev = kFirstTextKeycode + slot - 8;
      const std::uint32_t time = eventTime();
      zwp_virtual_keyboard_v1_key(keyboard_, time, evdev, 1);
      zwp_virtual_keyboard_v1_key(keyboard_, time, evdev, 0);
      // The client library buffers 4 KiB and drops the connection when a
      // request finds it full: out with them before that.
      if ((i - next) % 64 == 63) {
        if (auto sent = connection_.flush(); !sent) return sent;
      }
    }
    if (auto sent = connection_.flush(); !sent) return sent;
    typed += end - next;
    next = end;
  }
  // The full keymap comes back once no text has followed for a moment: the
  // pieces of one text then share one text keymap.
  restoreAt_ = std::chrono::steady_clock::now() + kRestoreAfter;
  restoreWake_.notify_one();
  return {};
}

void WaylandKeyboardBackend::restoreFullKeymap() {
  if (!textActive_) return;
  uploadKeymap(keymapText_);
  sendModifiers(true);
  textActive_ = false;
  textKeys_.clear();
  (void)connection_.flush();
}

void WaylandKeyboardBackend::runRestorer() {
  std::unique_lock lock(connection_.mutex());
  while (!quit_) {
    if (!textActive_) {
      restoreWake_.wait(lock);
    } else if (std::chrono::steady_clock::now() >= restoreAt_) {
      restoreFullKeymap();
    } else {
      restoreWake_.wait_until(lock, restoreAt_);
    }
  }
}

Result<void> WaylandKeyboardBackend::typeUnicodeText(std::span<const std::uint32_t> codePoints, std::size_t& typed) {
  typed = 0;
  if (auto ok = usable(); !ok) return ok;
  std::vector<std::uint32_t> keysyms;
  keysyms.reserve(codePoints.size());
  for (std::uint32_t codePoint : codePoints) {
    auto keysym = keysymForText(codePoint);
    if (!keysym.ok()) {
      // What came before still goes out.
      if (auto sent = sendText(keysyms, typed); !sent) return sent;
      return std::move(keysym).error();
    }
    keysyms.push_back(*keysym);
  }
  return sendText(keysyms, typed);
}

void WaylandKeyboardBackend::releaseHeldKeys() {
  if (keyboard_ == nullptr || held_.empty()) return;
  std::lock_guard lock(connection_.mutex());
  for (std::uint32_t evdev : held_) {
    zwp_virtual_keyboard_v1_key(keyboard_, eventTime(), evdev, 0);
    xkb_state_update_key(state_, evdev + 8, XKB_KEY_UP);
  }
  held_.clear();
  sendModifiers(false);
  (void)connection_.flush();
}

}  // namespace kestrow::wayland
