// Input sources and key translation over the stand-in's own layout format:
// a header followed by fixed-size key records sorted by (code, modifier
// state), then the dead-key completions.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "macstub/cf_object.h"
#include "macstub/control.h"
#include "macstub/layouts_control.h"
#include "macstub/main_thread.h"
#include "macstub/runloop_internal.h"

namespace macstub::layouts {
namespace {

constexpr std::uint32_t kMagic = 0x4B4C5931;  // "KLY1"
constexpr OSStatus kParamErr = -50;
constexpr std::uint8_t kDefaultKeyboardType = 40;

// Three 32-bit fields, 12 bytes without padding; the first key record starts right behind them.
struct Header {
  std::uint32_t magic;
  std::uint32_t keyCount;
  std::uint32_t completionCount;
};
// The field order leaves no padding: 2 + 2 + 4 + 4 + 4 + 8 = 24 bytes. pack and findKey both step
// by sizeof, so a changed field changes both sides together.
struct PackedKey {
  std::uint16_t code;
  std::uint16_t length;
  std::uint32_t modifierState;
  std::uint32_t deadKeyState;
  std::int32_t status;
  std::uint16_t units[4];
};
struct PackedCompletion {
  std::uint32_t deadKeyState;
  std::uint16_t code;
  std::uint16_t length;
  std::uint32_t modifierState;
  std::uint16_t units[4];
};

// Keeps at most four UTF-16 units and zeroes the rest, so a five-unit text is stored with length
// 4.
void packUnits(const std::u16string& text, std::uint16_t (&units)[4], std::uint16_t& length) {
  length = static_cast<std::uint16_t>(std::min<std::size_t>(text.size(), 4));
  for (std::size_t i = 0; i < 4; ++i) units[i] = i < length ? text[i] : 0;
}

std::basic_string<UInt8> pack(const control::KeyboardLayout& layout) {
  std::vector<PackedKey> keys;
  for (const auto& k : layout.keys) {
    PackedKey p{};
    p.code = k.code;
    p.modifierState = k.modifierState;
    p.deadKeyState = k.deadKeyState;
    p.status = k.status;
    packUnits(k.output, p.units, p.length);
    keys.push_back(p);
  }
  // Later entries for the same (code, state) replace earlier ones.
  std::stable_sort(keys.begin(), keys.end(), [](const PackedKey& a, const PackedKey& b) {
    // findKey halves its range by this same order, code first and then modifier state; change the
    // two together or lookups will miss existing keys.
    return a.code != b.code ? a.code < b.code : a.modifierState < b.modifierState;
  });
  std::vector<PackedKey> unique;
  for (const auto& k : keys) {
    // Equal pairs are adjacent now and, thanks to the stable sort, still in the order given. Three
    // entries A, B, C for one pair therefore end as C.
    if (!unique.empty() && unique.back().code == k.code && unique.back().modifierState == k.modifierState)
      unique.back() = k;
    else
      unique.push_back(k);
  }
  std::vector<PackedCompletion> completions;
  // Completions are neither sorted nor deduplicated. findCompletion takes the first match, so here
  // the earliest of several equal entries wins, unlike for keys.
  for (const auto& c : layout.completions) {
    PackedCompletion p{};
    p.deadKeyState = c.deadKeyState;
    p.code = c.code;
    p.modifierState = c.modifierState;
    packUnits(c.output, p.units, p.length);
    completions.push_back(p);
  }
  const Header header{kMagic, static_cast<std::uint32_t>(unique.size()),
                      static_cast<std::uint32_t>(completions.size())};
  // Two keys and one completion take 12 + 2 * 24 + 20 = 80 bytes.
  std::basic_string<UInt8> bytes(sizeof header + unique.size() * sizeof(PackedKey) +
                                     completions.size() * sizeof(PackedCompletion),
                                 0);
  std::memcpy(bytes.data(), &header, sizeof header);
  if (!unique.empty()) std::memcpy(bytes.data() + sizeof header, unique.data(), unique.size() * sizeof(PackedKey));
  if (!completions.empty())
    std::memcpy(bytes.data() + sizeof header + unique.size() * sizeof(PackedKey), completions.data(),
                completions.size() * sizeof(PackedCompletion));
  return bytes;
}

// A layout as installed: the identifier string and the data are the
// stand-in's own objects, kept until no source refers to the layout.
struct InstalledLayout {
  // A layout without identifier or without Unicode data leaves that field null, and
  // TISGetInputSourceProperty then answers null for it.
  explicit InstalledLayout(const control::KeyboardLayout& layout) {
    if (layout.identifier) identifier = MacstubConstantString(layout.identifier->c_str());
    if (layout.hasUnicodeData) {
      const auto bytes = pack(layout);
      data = cf::createUncountedData(bytes.data(), static_cast<CFIndex>(bytes.size()));
    }
  }
  ~InstalledLayout() {
    if (data != nullptr) CFRelease(data);
  }
  // A copy would release the same data a second time in its destructor.
  InstalledLayout(const InstalledLayout&) = delete;
  InstalledLayout& operator=(const InstalledLayout&) = delete;
  CFStringRef identifier = nullptr;
  CFDataRef data = nullptr;
};

std::shared_ptr<InstalledLayout> install(const control::KeyboardLayout& layout) {
  return std::make_shared<InstalledLayout>(layout);
}

// The mutex guards both layouts and the two flags, which have to change together; the atomics are
// independent values, read and written without it.
struct State {
  State() : current(install(control::usLayout())) {}
  std::mutex mutex;
  std::shared_ptr<InstalledLayout> current;  // the system's
  // The process's own view: taken from the system at the first question,
  // then changed only by the change notification, which the main thread's
  // run loop delivers (and which Node never runs).
  bool seen = false;
  std::shared_ptr<InstalledLayout> seenLayout;
  bool changePending = false;
  std::atomic<std::uint8_t> keyboardType{kDefaultKeyboardType};
  std::atomic<int> translateCalls{0};
  std::atomic<std::uint32_t> lastKeyboardType{0};
  std::atomic<int> copies{0};
};

State& state() {
  static State s;
  return s;
}

const CFTypeID sourceTypeId = cf::nextTypeId();

// The US layout is built before the lock is taken. After the swap, us holds the former system
// layout and lets go of it once the lock is released.
void resetLayouts() {
  auto& s = state();
  auto us = install(control::usLayout());
  {
    std::lock_guard lock(s.mutex);
    s.current.swap(us);
    // With the view forgotten, the next copied source takes the US layout directly, without
    // waiting for a notification.
    s.seen = false;
    s.seenLayout.reset();
    s.changePending = false;
  }
  s.keyboardType = kDefaultKeyboardType;
  s.translateCalls = 0;
  s.lastKeyboardType = 0;
  s.copies = 0;
}
const control::ResetRegistration registration{&resetLayouts};

// The change notification, delivered on the main thread's run loop.
bool deliverLayoutChange() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.changePending) return false;
  s.seenLayout = s.current;
  s.changePending = false;
  return true;
}
// The comma expression makes the registration run during static initialization; the bool merely
// gives it a place to happen.
const bool notificationsRegistered = (runloop::setMainRunLoopNotifications(&deliverLayoutChange), true);

// Under s.mutex: the system's layout changed.
void layoutChangedLocked(State& s) {
  // Before the first copy there is no view to go stale, since that copy reads the system's layout
  // itself.
  if (s.seen) s.changePending = true;
}

// Binary search over the sorted records. On a miss out still holds the last record probed, so
// callers must go by the returned pointer. With codes 0, 1, 2 and code 2 wanted, mid is 1, lo
// becomes 2, and the second probe hits.
const PackedKey* findKey(const UInt8* base, const Header& header, std::uint16_t code, std::uint32_t state,
                         PackedKey& out) {
  std::size_t lo = 0;
  std::size_t hi = header.keyCount;
  const UInt8* keys = base + sizeof(Header);
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    // Copied out rather than cast in place, so the bytes need no particular alignment.
    std::memcpy(&out, keys + mid * sizeof(PackedKey), sizeof(PackedKey));
    if (out.code == code && out.modifierState == state) return &out;
    if (out.code < code || (out.code == code && out.modifierState < state))
      lo = mid + 1;
    else
      hi = mid;
  }
  return nullptr;
}

// A linear scan in the order the layout listed its completions; as in findKey, out is overwritten
// even when nothing matches.
const PackedCompletion* findCompletion(const UInt8* base, const Header& header, std::uint32_t dead,
                                       std::uint16_t code, std::uint32_t state, PackedCompletion& out) {
  // The completions follow the last key: with two keys they begin at byte 12 + 48 = 60.
  const UInt8* completions = base + sizeof(Header) + header.keyCount * sizeof(PackedKey);
  for (std::uint32_t i = 0; i < header.completionCount; ++i) {
    std::memcpy(&out, completions + i * sizeof(PackedCompletion), sizeof(PackedCompletion));
    if (out.deadKeyState == dead && out.code == code && out.modifierState == state) return &out;
  }
  return nullptr;
}

// The input-source service asserts that it runs on the main queue and
// traps (SIGTRAP) anywhere else.
void trapOffMainThread(const char* function) {
  if (pthread_main_np() == 0) cf::abortWithMessage(function, "input-source call off the main thread (the system traps)");
}

// Writes all units or none: text longer than max is an error that leaves both outputs as they
// were. An empty text succeeds with length 0 and doesn't touch out.
OSStatus emit(const std::uint16_t* units, std::uint16_t length, UniCharCount max, UniCharCount* actual,
              UniChar* out) {
  if (length > max) return kParamErr;
  for (std::uint16_t i = 0; i < length; ++i) out[i] = units[i];
  *actual = length;
  return 0;
}

}  // namespace
}  // namespace macstub::layouts

// A source owns the property objects it hands out (Get rule): each is made
// on first request, lives as long as the source, and is a zombie after it
// unless the caller retained it.
struct MacstubTISInputSource : macstub::cf::Object {
  explicit MacstubTISInputSource(std::shared_ptr<macstub::layouts::InstalledLayout> l)
      : Object(macstub::layouts::sourceTypeId, macstub::cf::Counted::Yes), layout(std::move(l)) {}
  ~MacstubTISInputSource() override {
    if (identifier != nullptr) macstub::cf::releaseOwned(identifier);
    if (data != nullptr) macstub::cf::releaseOwned(data);
  }
  // Shared ownership keeps the layout this source was made from, even after the system has
  // switched to another one.
  std::shared_ptr<macstub::layouts::InstalledLayout> layout;
  std::mutex mutex;
  CFStringRef identifier = nullptr;  // guarded by mutex
  CFDataRef data = nullptr;          // guarded by mutex
};

namespace macstub::control {

void setCurrentLayout(const KeyboardLayout& layout) {
  auto installed = layouts::install(layout);
  auto& s = layouts::state();
  // Declared after installed, so the lock is released first and the replaced layout is dropped
  // outside it.
  std::lock_guard lock(s.mutex);
  s.current.swap(installed);
  layouts::layoutChangedLocked(s);
}

void setCurrentLayout(BuiltinLayout layout) {
  switch (layout) {
    case BuiltinLayout::US: setCurrentLayout(usLayout()); break;
    case BuiltinLayout::German: setCurrentLayout(germanLayout()); break;
    case BuiltinLayout::WithoutUnicodeData: {
      KeyboardLayout l;
      l.identifier = "com.example.keylayout.NoUnicodeData";
      l.hasUnicodeData = false;
      setCurrentLayout(l);
      break;
    }
    // Keeps the US key data, so translation still works while the identifier property is null.
    case BuiltinLayout::UnreadableIdentifier: {
      KeyboardLayout l = usLayout();
      l.identifier.reset();
      setCurrentLayout(l);
      break;
    }
  }
}

// Leaves the system without a layout. A process that has already looked keeps its old one until
// the notification is delivered; one that hasn't gets null from its first copy.
void removeCurrentLayout() {
  std::shared_ptr<layouts::InstalledLayout> old;
  auto& s = layouts::state();
  std::lock_guard lock(s.mutex);
  s.current.swap(old);
  layouts::layoutChangedLocked(s);
}

void setKeyboardType(std::uint8_t type) { layouts::state().keyboardType = type; }
int keyTranslateCallCount() { return layouts::state().translateCalls.load(); }
std::uint32_t lastKeyTranslateKeyboardType() { return layouts::state().lastKeyboardType.load(); }
int inputSourceCopyCount() { return layouts::state().copies.load(); }

}  // namespace macstub::control

extern "C" {

const CFStringRef kTISPropertyInputSourceID = MacstubConstantString("TISPropertyInputSourceID");
const CFStringRef kTISPropertyUnicodeKeyLayoutData = MacstubConstantString("TISPropertyUnicodeKeyLayoutData");

TISInputSourceRef TISCopyCurrentKeyboardLayoutInputSource(void) {
  macstub::layouts::trapOffMainThread("TISCopyCurrentKeyboardLayoutInputSource");
  auto& s = macstub::layouts::state();
  // Counts requests, including those that end in null.
  ++s.copies;
  std::shared_ptr<macstub::layouts::InstalledLayout> current;
  {
    std::lock_guard lock(s.mutex);
    // The first call fixes the process's view. Later calls return that same layout, however often
    // the system's changes, until deliverLayoutChange updates it.
    if (!s.seen) {
      s.seen = true;
      s.seenLayout = s.current;
    }
    current = s.seenLayout;
  }
  if (!current) return nullptr;
  // Each call makes a new source that the caller has to release (Copy rule), even when the layout
  // is the same.
  return new MacstubTISInputSource(std::move(current));
}

void* TISGetInputSourceProperty(TISInputSourceRef source, CFStringRef key) {
  macstub::layouts::trapOffMainThread("TISGetInputSourceProperty");
  auto* src =
      macstub::cf::as<MacstubTISInputSource>(source, macstub::layouts::sourceTypeId, "TISGetInputSourceProperty");
  if (key == nullptr) macstub::cf::abortWithMessage("TISGetInputSourceProperty", "null key");
  std::lock_guard lock(src->mutex);
  // CFEqual compares content, so an equal string built by the caller works as well as the
  // constant.
  if (CFEqual(key, kTISPropertyInputSourceID)) {
    if (src->layout->identifier == nullptr) return nullptr;
    if (src->identifier == nullptr) {
      // A copy per source, because several sources can share one layout: this string can then die
      // with its source while the layout lives on. Repeated requests return the same pointer.
      src->identifier = CFStringCreateCopy(kCFAllocatorDefault, src->layout->identifier);
      macstub::cf::toObject(src->identifier)->makeGetRule();
    }
    return const_cast<MacstubCFString*>(src->identifier);
  }
  if (CFEqual(key, kTISPropertyUnicodeKeyLayoutData)) {
    if (src->layout->data == nullptr) return nullptr;
    if (src->data == nullptr) {
      src->data = CFDataCreate(kCFAllocatorDefault, CFDataGetBytePtr(src->layout->data), CFDataGetLength(src->layout->data));
      macstub::cf::toObject(src->data)->makeGetRule();
    }
    return const_cast<MacstubCFData*>(src->data);
  }
  return nullptr;
}

UInt8 LMGetKbdType(void) { return macstub::layouts::state().keyboardType.load(); }

// Turns one key event into text, carrying dead-key state between calls through deadKeyState. A
// dead key with state 1 stores 1 and yields length 0; the next key down looks for a completion
// under 1 and emits its units. The keyboard type is recorded but has no effect on the result.
OSStatus UCKeyTranslate(const UCKeyboardLayout* layout, UInt16 code, UInt16 keyAction, UInt32 modifierKeyState,
                        UInt32 keyboardType, OptionBits options, UInt32* deadKeyState, UniCharCount maxStringLength,
                        UniCharCount* actualStringLength, UniChar unicodeString[]) {
  using namespace macstub::layouts;
  auto& s = state();
  // Counted and recorded before the arguments are checked, so rejected calls show up too.
  ++s.translateCalls;
  s.lastKeyboardType = keyboardType;
  if (layout == nullptr || deadKeyState == nullptr || actualStringLength == nullptr) return kParamErr;
  if (macstub::cf::isZombieDataBytes(layout))
    macstub::cf::reportOwnershipViolation("UCKeyTranslate", "layout bytes read after their input source was released");
  const auto* base = reinterpret_cast<const UInt8*>(layout);
  Header header{};
  std::memcpy(&header, base, sizeof header);
  // Rejects bytes that pack did not lay out before any record is read; the caller's length and
  // dead-key state are still untouched here.
  if (header.magic != kMagic) return kParamErr;
  *actualStringLength = 0;
  // A key release succeeds with no text and leaves a pending dead key pending.
  if (keyAction == kUCKeyActionUp) return 0;

  PackedKey key{};
  const PackedKey* found = findKey(base, header, code, modifierKeyState, key);
  // This key uses up the pending state whatever comes of it, even if emit fails. A matching
  // completion wins.
  if (*deadKeyState != 0) {
    PackedCompletion completion{};
    const UInt32 pending = *deadKeyState;
    *deadKeyState = 0;
    if (findCompletion(base, header, pending, code, modifierKeyState, completion) != nullptr)
      return emit(completion.units, completion.length, maxStringLength, actualStringLength, unicodeString);
    // Without a completion the key gives its plain output. A key that is unknown, has an error
    // status or is itself dead gives no text, and still reports success.
    if (found == nullptr || found->status != 0 || found->deadKeyState != 0) return 0;
    return emit(found->units, found->length, maxStringLength, actualStringLength, unicodeString);
  }
  // A key the layout doesn't know is no error: success with length 0.
  if (found == nullptr) return 0;
  if (found->status != 0) return found->status;
  // With the no-dead-keys option the key falls through to emit and gives its own units at once,
  // storing no state.
  if (found->deadKeyState != 0 && (options & kUCKeyTranslateNoDeadKeysMask) == 0) {
    *deadKeyState = found->deadKeyState;
    return 0;
  }
  return emit(found->units, found->length, maxStringLength, actualStringLength, unicodeString);
}

}  // extern "C"
