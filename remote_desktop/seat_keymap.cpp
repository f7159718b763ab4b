/*
 * Learns which keysyms the compositor's keyboard layout can produce, over a Wayland client
 * connection of its own, and checks text against that set. SeatKeymap::connect sets off a chain of
 * callbacks that share one State: a registry global leads to the seat, the seat to its keyboard,
 * and the keyboard's keymap event to a compiled LayoutKeysyms. Those callbacks run only inside
 * pump, which connect repeats until a keymap arrives and current() calls once for later changes.
 * The text functions then turn characters into keysyms, or name the ones that the layout lacks.
 */
#include "remote_desktop/seat_keymap.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "remote_desktop/gnome_session.h"
#include "remote_desktop/library.h"

namespace kestrow::remote_desktop {
namespace {

constexpr std::uint32_t kKeysymReturn = 0xff0d;
constexpr std::uint32_t kSeatCapabilityKeyboard = 2;
constexpr std::uint32_t kKeymapFormatXkbV1 = 1;
constexpr std::uint32_t kDisplayGetRegistry = 1;
constexpr std::uint32_t kRegistryBind = 0;
constexpr std::uint32_t kSeatGetKeyboard = 1;
constexpr std::uint32_t kKeyboardRelease = 0;  // since version 3
constexpr const char* kWhat = "reading the keyboard layout";

std::string characterName(std::uint32_t codePoint) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", codePoint);
  std::string name = text;
  // The character itself where it can be shown: not a control character.
  if (codePoint >= 0x20 && codePoint != 0x7f && !(codePoint >= 0x80 && codePoint < 0xa0)) {
    // Zero-filled, so the longest encoding, four bytes, still ends in a NUL for the string append
    // below.
    char utf8[5] = {};
    if (codePoint < 0x80) {
      utf8[0] = static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
      // U+0436 takes this branch: 0x436 >> 6 is 0x10, giving 0xD0, and 0x436 & 0x3f is 0x36,
      // giving 0xB6, so the bytes are D0 B6.
      utf8[0] = static_cast<char>(0xc0 | (codePoint >> 6));
      utf8[1] = static_cast<char>(0x80 | (codePoint & 0x3f));
    } else if (codePoint < 0x10000) {
      utf8[0] = static_cast<char>(0xe0 | (codePoint >> 12));
      utf8[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3f));
      utf8[2] = static_cast<char>(0x80 | (codePoint & 0x3f));
    } else {
      utf8[0] = static_cast<char>(0xf0 | (codePoint >> 18));
      utf8[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3f));
      utf8[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3f));
      utf8[3] = static_cast<char>(0x80 | (codePoint & 0x3f));
    }
    name += std::string(" '") + utf8 + "'";
  }
  return name;
}

}  // namespace

// Walks each keycode of layout 0 at all its levels and records the keysyms found. Later layouts of
// the keymap are not looked at, so a character found only there counts as one that cannot be
// typed. Keycodes without a key report zero levels and add nothing.
LayoutKeysyms::LayoutKeysyms(xkb_keymap* keymap) : keymap_(keymap) {
  const Library& x = lib();
  const char* name = x.xkb_keymap_layout_get_name(keymap, 0);
  layoutName_ = name != nullptr ? name : "unnamed";
  const xkb_keycode_t last = x.xkb_keymap_max_keycode(keymap);
  for (xkb_keycode_t code = x.xkb_keymap_min_keycode(keymap); code <= last; ++code) {
    const xkb_level_index_t levels = x.xkb_keymap_num_levels_for_key(keymap, code, 0);
    for (xkb_level_index_t level = 0; level < levels; ++level) {
      const xkb_keysym_t* syms = nullptr;
      const int count = x.xkb_keymap_key_get_syms_by_level(keymap, code, 0, level, &syms);
      // One level may carry several keysyms; each is recorded by itself. Presence in the map is
      // what produces() tests, the stored value is not read.
      for (int i = 0; i < count; ++i) keysyms_[syms[i]] = true;
    }
  }
}

LayoutKeysyms::~LayoutKeysyms() { lib().xkb_keymap_unref(keymap_); }

bool LayoutKeysyms::produces(std::uint32_t keysym) const { return keysyms_.count(keysym) != 0; }

std::uint32_t LayoutKeysyms::evdevCode(std::string_view xkbName) const {
  if (xkbName.empty()) return 0;
  const std::string name(xkbName);
  // Needs the NUL-terminated copy made above, as a string_view need not end in one. A name that
  // resolves to keycode 38 returns 30; an unknown name gives XKB_KEYCODE_INVALID, which becomes 0.
  const xkb_keycode_t code = lib().xkb_keymap_key_by_name(keymap_, name.c_str());
  // Wayland keymaps number keys as evdev codes plus 8.
  return code >= 8 && code != XKB_KEYCODE_INVALID ? code - 8 : 0;
}

std::uint32_t keysymForCharacter(std::uint32_t codePoint) {
  if (codePoint == '\n' || codePoint == '\r') return kKeysymReturn;
  return lib().xkb_utf32_to_keysym(codePoint);
}

std::vector<std::uint32_t> charactersOutsideLayout(std::span<const std::uint32_t> text, const LayoutKeysyms& layout) {
  std::vector<std::uint32_t> outside;
  for (std::uint32_t c : text) {
    const std::uint32_t sym = keysymForCharacter(c);
    // A character with no keysym at all counts as outside the layout, just like one whose keysym
    // no key produces.
    if (sym != XKB_KEY_NoSymbol && layout.produces(sym)) continue;
    bool seen = false;
    // A linear search keeps the order of first appearance: on a layout with only "a", the text
    // "жaж€" gives ж, €.
    for (std::uint32_t o : outside) seen = seen || o == c;
    if (!seen) outside.push_back(c);
  }
  return outside;
}

Result<std::vector<std::uint32_t>> keysymsForText(std::span<const std::uint32_t> text, const LayoutKeysyms& layout) {
  // The whole text is checked before anything is converted, so the caller gets either one keysym
  // per character, in order, or an error and no partial list.
  const std::vector<std::uint32_t> outside = charactersOutsideLayout(text, layout);
  if (!outside.empty()) {
    std::string names;
    for (std::uint32_t c : outside) names += (names.empty() ? "" : ", ") + characterName(c);
    return Error::unmappableInput("the keyboard layout \"" + layout.layoutName() + "\" cannot type " + names);
  }
  std::vector<std::uint32_t> keysyms;
  keysyms.reserve(text.size());
  for (std::uint32_t c : text) keysyms.push_back(keysymForCharacter(c));
  return keysyms;
}

Result<std::unique_ptr<LayoutKeysyms>> keymapFromNames(const char* layout, const char* variant) {
  if (auto loaded = requireLibrary(Lib::xkbcommon, kWhat); !loaded) return loaded.error();
  const Library& x = lib();
  xkb_context* context = x.xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (context == nullptr) return Error::platform("xkb_context_new failed");
  // Fields left null here (rules, model, options) make xkbcommon use its defaults.
  xkb_rule_names names{};
  names.layout = layout;
  names.variant = variant;
  xkb_keymap* keymap = x.xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  // The keymap holds its own reference to the context, so this one can be dropped whether or not
  // compiling worked.
  x.xkb_context_unref(context);
  if (keymap == nullptr) return Error::platform(std::string("no XKB keymap for layout \"") + layout + "\"");
  return std::make_unique<LayoutKeysyms>(keymap);
}

// Everything the listeners fill; the proxies are opaque (no protocol header
// is compiled in: requests are marshalled by opcode).
struct SeatKeymap::State {
  wl_display* display = nullptr;
  wl_proxy* registry = nullptr;
  wl_proxy* seat = nullptr;
  wl_proxy* keyboard = nullptr;
  // The version the seat was bound with; the keyboard inherits it, and the destructor uses it to
  // choose how to let the keyboard go.
  std::uint32_t seatVersion = 0;
  xkb_context* context = nullptr;
  std::unique_ptr<LayoutKeysyms> keymap;
  std::string problem;  // a keymap that could not be read

  // Also runs when connect gives up halfway, so each pointer may still be null. Proxies must go
  // before the display is disconnected, since they belong to that connection.
  ~State() {
    const Library& x = lib();
    keymap.reset();
    if (keyboard != nullptr) {
      if (seatVersion >= 3) {
        // The release request exists only from version 3; the flag frees the proxy along with
        // sending it. Older seats have no such request, so only the local proxy is destroyed.
        x.wl_proxy_marshal_flags(keyboard, kKeyboardRelease, nullptr, x.wl_proxy_get_version(keyboard),
                                 WL_MARSHAL_FLAG_DESTROY);
      } else {
        x.wl_proxy_destroy(keyboard);
      }
    }
    if (seat != nullptr) x.wl_proxy_destroy(seat);
    if (registry != nullptr) x.wl_proxy_destroy(registry);
    if (display != nullptr) x.wl_display_disconnect(display);
    if (context != nullptr) x.xkb_context_unref(context);
  }
};

namespace {

using State = SeatKeymap::State;

// Runs for the first keymap and again whenever the compositor sends another. The handler owns fd
// and closes it on every path.
void onKeymap(void* data, wl_proxy*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
  auto* state = static_cast<State*>(data);
  const Library& x = lib();
  // Nothing is recorded for an unusable format, so connect keeps waiting until its deadline.
  if (format != kKeymapFormatXkbV1 || size == 0) {
    close(fd);
    return;
  }
  void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  // The mapping stays valid after the descriptor is closed.
  close(fd);
  if (text == MAP_FAILED) {
    state->problem = "the compositor's keymap could not be mapped";
    return;
  }
  xkb_keymap* keymap = x.xkb_keymap_new_from_string(state->context, static_cast<const char*>(text),
                                                    XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  munmap(text, size);
  if (keymap == nullptr) {
    state->problem = "the compositor's keymap could not be compiled";
    return;
  }
  // Frees the previous LayoutKeysyms, so pointers handed out earlier by current() end here.
  state->keymap = std::make_unique<LayoutKeysyms>(keymap);
}
// The empty handlers are needed: libwayland aborts when an event arrives whose listener slot is
// null.
void onEnter(void*, wl_proxy*, std::uint32_t, wl_proxy*, wl_array*) {}
void onLeave(void*, wl_proxy*, std::uint32_t, wl_proxy*) {}
void onKey(void*, wl_proxy*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void onModifiers(void*, wl_proxy*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void onRepeatInfo(void*, wl_proxy*, std::int32_t, std::int32_t) {}

// libwayland reads this as an array of function pointers indexed by event opcode, so the members
// must stay in protocol order: keymap is 0, repeatInfo is 5.
struct KeyboardListener {
  decltype(&onKeymap) keymap = onKeymap;
  decltype(&onEnter) enter = onEnter;
  decltype(&onLeave) leave = onLeave;
  decltype(&onKey) key = onKey;
  decltype(&onModifiers) modifiers = onModifiers;
  decltype(&onRepeatInfo) repeatInfo = onRepeatInfo;
};
// libwayland keeps the pointer and does not copy the table, so it must outlive the proxies; hence
// a constant at namespace scope.
const KeyboardListener kKeyboardListener;

void onCapabilities(void* data, wl_proxy* seat, std::uint32_t capabilities) {
  auto* state = static_cast<State*>(data);
  const Library& x = lib();
  // Capabilities can be announced repeatedly; the null check keeps it to one keyboard.
  if ((capabilities & kSeatCapabilityKeyboard) != 0 && state->keyboard == nullptr) {
    state->keyboard = x.wl_proxy_marshal_flags(seat, kSeatGetKeyboard, x.wl_keyboard_interface,
                                               x.wl_proxy_get_version(seat), 0, nullptr);
    x.wl_proxy_add_listener(state->keyboard, reinterpret_cast<void (**)(void)>(
                                                 const_cast<KeyboardListener*>(&kKeyboardListener)),
                            state);
  }
}
void onSeatName(void*, wl_proxy*, const char*) {}
struct SeatListener {
  decltype(&onCapabilities) capabilities = onCapabilities;
  decltype(&onSeatName) name = onSeatName;
};
const SeatListener kSeatListener;

void onGlobal(void* data, wl_proxy* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
  auto* state = static_cast<State*>(data);
  const Library& x = lib();
  // Only the first seat announced is used.
  if (state->seat != nullptr || std::strcmp(interface, "wl_seat") != 0) return;
  // Capped at 5, the highest version asked for here: an offer of 9 binds 5, an offer of 3 binds 3.
  state->seatVersion = version < 5 ? version : 5;
  // A bind carries the interface name and version as well as the global's name, because the
  // protocol does not fix the type of the new object.
  state->seat = x.wl_proxy_marshal_flags(registry, kRegistryBind, x.wl_seat_interface, state->seatVersion, 0, name,
                                         x.wl_seat_interface->name, state->seatVersion, nullptr);
  x.wl_proxy_add_listener(state->seat,
                          reinterpret_cast<void (**)(void)>(const_cast<SeatListener*>(&kSeatListener)), state);
}
void onGlobalRemove(void*, wl_proxy*, std::uint32_t) {}
struct RegistryListener {
  decltype(&onGlobal) global = onGlobal;
  decltype(&onGlobalRemove) globalRemove = onGlobalRemove;
};
const RegistryListener kRegistryListener;

// Reads what arrives within `timeoutMs` (0: only what is there already).
bool pump(wl_display* display, int timeoutMs) {
  const Library& x = lib();
  // Reading may be prepared only when the queue is empty, so events already queued are dispatched
  // first.
  while (x.wl_display_prepare_read(display) != 0) {
    if (x.wl_display_dispatch_pending(display) < 0) return false;
  }
  // Sends the requests that callbacks have queued; without it the compositor would not see them
  // and no reply would come.
  x.wl_display_flush(display);
  pollfd fd{x.wl_display_get_fd(display), POLLIN, 0};
  if (poll(&fd, 1, timeoutMs) > 0 && (fd.revents & POLLIN) != 0) {
    if (x.wl_display_read_events(display) < 0) return false;
  } else {
    // A successful prepare must be matched by a read or a cancel, or other readers of the display
    // would block.
    x.wl_display_cancel_read(display);
  }
  return x.wl_display_dispatch_pending(display) >= 0;
}

}  // namespace

SeatKeymap::SeatKeymap(std::unique_ptr<State> state) : state_(std::move(state)) {}
SeatKeymap::~SeatKeymap() = default;

Result<std::unique_ptr<SeatKeymap>> SeatKeymap::connect(int waitMs) {
  if (auto loaded = requireLibrary(Lib::wayland, kWhat); !loaded) return loaded.error();
  if (auto loaded = requireLibrary(Lib::xkbcommon, kWhat); !loaded) return loaded.error();
  const Library& x = lib();
  auto state = std::make_unique<State>();
  // Made before any event can be dispatched, because onKeymap compiles with it.
  state->context = x.xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (state->context == nullptr) return Error::platform("xkb_context_new failed");
  state->display = x.wl_display_connect(nullptr);
  if (state->display == nullptr) {
    return Error::backendUnavailable(
        "GNOME remote desktop: cannot connect to the Wayland display (WAYLAND_DISPLAY) to read the keyboard layout");
  }
  auto* display = reinterpret_cast<wl_proxy*>(state->display);
  state->registry = x.wl_proxy_marshal_flags(display, kDisplayGetRegistry, x.wl_registry_interface,
                                             x.wl_proxy_get_version(display), 0, nullptr);
  x.wl_proxy_add_listener(state->registry,
                          reinterpret_cast<void (**)(void)>(const_cast<RegistryListener*>(&kRegistryListener)),
                          state.get());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (state->keymap == nullptr && state->problem.empty()) {
    // Each round waits only for what remains: with waitMs 1000 and 300 ms spent, the next poll
    // gets at most 700. Several rounds are normal, as registry, seat and keyboard each need a
    // reply.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    if (!pump(state->display, static_cast<int>(left))) {
      return Error::platform("the Wayland connection for the keyboard layout failed");
    }
  }
  if (state->keymap == nullptr) {
    return Error::platform(state->problem.empty() ? "the compositor sent no keymap to the seat's keyboard"
                                                  : state->problem);
  }
  // The listeners hold the raw State address; moving the unique_ptr leaves that address unchanged.
  return std::unique_ptr<SeatKeymap>(new SeatKeymap(std::move(state)));
}

Result<const LayoutKeysyms*> SeatKeymap::current() {
  // The connection fails when the compositor is gone.
  if (!pump(state_->display, 0)) return Error::backendUnavailable(kSessionEnded);
  // Not null after a successful connect, since onKeymap only ever replaces it with another keymap.
  // SeatKeymap keeps ownership, and the pointer holds only until a later call brings a new keymap.
  return state_->keymap.get();
}

}  // namespace kestrow::remote_desktop
