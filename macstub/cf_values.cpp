// CFString, CFNumber, CFData and CFBoolean.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "macstub/cf_object.h"

using macstub::cf::Counted;
using macstub::cf::Object;

// Text is held as UTF-16 code units, so lengths and ranges in the functions below count units, not
// characters: U+1F600 takes two.
struct MacstubCFString : Object {
  explicit MacstubCFString(std::u16string text, Counted counted = Counted::Yes)
      : Object(macstub::cf::kStringTypeId, counted), units(std::move(text)) {}
  // The type id is compared first because the cast is only valid for another string; && stops
  // before it otherwise. Units are compared one by one without Unicode normalization, so a
  // precomposed accent and its decomposed form differ.
  bool equals(const Object& other) const override {
    return other.typeId() == typeId() && static_cast<const MacstubCFString&>(other).units == units;
  }
  // Hashes exactly the units that equals compares, so equal strings have equal hashes.
  std::size_t hash() const override { return std::hash<std::u16string>{}(units); }
  // Overwrites in place: the length and the buffer address stay the same, and a later read sees
  // replacement characters instead of the old text.
  void poison() override { std::fill(units.begin(), units.end(), u'\xFFFD'); }
  std::u16string units;
};

// isFloat decides which of the two value fields holds the number; CFNumberCreate leaves the other
// at zero. Integers of every width are widened to 64 bits.
struct MacstubCFNumber : Object {
  MacstubCFNumber(CFNumberType numberType, bool floating, std::int64_t integer, double real)
      : Object(macstub::cf::kNumberTypeId, Counted::Yes),
        type(numberType),
        isFloat(floating),
        integerValue(integer),
        floatValue(real) {}
  bool equals(const Object& other) const override {
    if (other.typeId() != typeId()) return false;
    const auto& n = static_cast<const MacstubCFNumber&>(other);
    // If either side is floating, both are compared as doubles, so integer 1 equals 1.0. Two
    // integers take the exact comparison below, because values beyond 2^53 can lose digits as
    // doubles.
    if (isFloat || n.isFloat) return asDouble() == n.asDouble();
    return integerValue == n.integerValue;
  }
  // Goes through double even for integers, since integer 1 and 1.0 are equal and must share a
  // hash. Large integers that round to the same double merely collide.
  std::size_t hash() const override { return std::hash<double>{}(asDouble()); }
  double asDouble() const { return isFloat ? floatValue : static_cast<double>(integerValue); }
  // The type asked for at creation, kept for CFNumberGetType; it does not say how the value is
  // stored.
  CFNumberType type;
  bool isFloat;
  std::int64_t integerValue;
  double floatValue;
};

struct MacstubCFData : Object {
  // Copies the range, so the caller's buffer may change or go away afterwards.
  MacstubCFData(const UInt8* data, CFIndex length, Counted counted)
      : Object(macstub::cf::kDataTypeId, counted), bytes(data, data + length) {}
  bool equals(const Object& other) const override {
    return other.typeId() == typeId() && static_cast<const MacstubCFData&>(other).bytes == bytes;
  }
  std::basic_string<UInt8> bytes;
  void poison() override { std::fill(bytes.begin(), bytes.end(), UInt8{0}); }
  // Points into this object's own buffer and is valid only as long as the object is.
  const void* rawBytes() const override { return bytes.data(); }
};

// Uncounted and immortal because its two instances are shared constants that no caller owns.
struct MacstubCFBoolean : Object {
  explicit MacstubCFBoolean(bool v) : Object(macstub::cf::kBooleanTypeId, Counted::No), value(v) { makeImmortal(); }
  bool value;
};

namespace macstub::cf {
namespace {

// Strict decoder: the first malformed sequence rejects the whole text rather than substituting a
// character. For C3 A9 the lead gives cp 3 and one extra byte, and the next byte makes it 3 << 6 |
// 0x29 = 0xE9.
std::optional<std::u16string> decodeUtf8(const std::string& text) {
  std::u16string out;
  // No sequence yields more units than it has bytes, so this reservation is always enough.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = 0;
    int extra = 0;
    // Smallest code point that needs this sequence length; used below to refuse overlong forms.
    std::uint32_t minimum = 0;
    if (lead < 0x80) {
      cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      cp = lead & 0x1F, extra = 1, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      cp = lead & 0x0F, extra = 2, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      cp = lead & 0x07, extra = 3, minimum = 0x10000;
    } else {
      // Reached by a stray continuation byte (0x80 to 0xBF) or a lead of 0xF8 and above.
      return std::nullopt;
    }
    for (int k = 1; k <= extra; ++k) {
      // The text ends inside a sequence. This check must come before the byte is read.
      if (i + static_cast<std::size_t>(k) >= text.size()) return std::nullopt;
      const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (next & 0x3F);
    }
    // Overlong form: C0 80 decodes to 0, which is below the two-byte minimum of 0x80.
    if (extra > 0 && cp < minimum) return std::nullopt;
    // Surrogate code points are not valid in UTF-8, and F4 90 80 80 would give 0x110000, past the
    // end of Unicode.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    if (cp >= 0x10000) {
      // Splits into a surrogate pair: U+1F600 becomes 0xF600, whose top ten bits give D83D and low
      // ten bits DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

// Unpaired surrogates can't be encoded; the caller reports failure.
std::optional<std::string> encodeUtf8(const std::u16string& units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::uint32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate needs a low one right after it; the bounds test comes first so that
      // units[i + 1] exists.
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return std::nullopt;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
      // The low surrogate has been used up with the high one, so the loop must not see it again.
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return std::nullopt;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// The single place that ties the struct to its type id for the string functions; each passes its
// own name along.
MacstubCFString* string(CFTypeRef ref, const char* function) {
  return as<MacstubCFString>(ref, kStringTypeId, function);
}

}  // namespace

// Failure turns into an empty string here and in utf8ToUtf16, so a caller can't tell bad input
// from empty input. Code that must report the failure uses the optional versions, as
// CFStringCreateWithCString does.
std::string utf16ToUtf8(const std::u16string& units) { return encodeUtf8(units).value_or(std::string()); }
std::u16string utf8ToUtf16(const std::string& text) { return decodeUtf8(text).value_or(std::u16string()); }
std::string stringToUtf8(CFStringRef s) { return utf16ToUtf8(string(s, "stringToUtf8")->units); }

}  // namespace macstub::cf

extern "C" {

// Null text aborts, while an unsupported encoding or malformed bytes return null. The text ends at
// its first NUL.
CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding encoding) {
  if (text == nullptr) macstub::cf::abortWithMessage("CFStringCreateWithCString", "null text");
  std::string bytes(text);
  // Only the range needs checking for ASCII: bytes below 0x80 mean the same in UTF-8, so both
  // encodings share the decoder below.
  if (encoding == kCFStringEncodingASCII) {
    for (char c : bytes)
      if (static_cast<unsigned char>(c) >= 0x80) return nullptr;
  } else if (encoding != kCFStringEncodingUTF8) {
    return nullptr;
  }
  auto units = macstub::cf::decodeUtf8(bytes);
  if (!units) return nullptr;
  return new MacstubCFString(std::move(*units));
}

// Units are copied unchecked, so an unpaired surrogate is accepted here. It shows up later:
// CFStringGetCString returns false for such a string and stringToUtf8 gives an empty one.
CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar* units, CFIndex count) {
  if (count < 0 || (count > 0 && units == nullptr))
    macstub::cf::abortWithMessage("CFStringCreateWithCharacters", "bad buffer");
  return new MacstubCFString(std::u16string(reinterpret_cast<const char16_t*>(units), static_cast<std::size_t>(count)));
}

// Makes a separate object with its own units, which compares equal to the source but has its own
// lifetime.
CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef s) {
  return new MacstubCFString(macstub::cf::string(s, "CFStringCreateCopy")->units);
}

CFIndex CFStringGetLength(CFStringRef s) {
  return static_cast<CFIndex>(macstub::cf::string(s, "CFStringGetLength")->units.size());
}

// The buffer must have room for range.length units. No terminator is written, and a range outside
// the string aborts instead of being shortened.
void CFStringGetCharacters(CFStringRef s, CFRange range, UniChar* buffer) {
  const auto& units = macstub::cf::string(s, "CFStringGetCharacters")->units;
  if (range.location < 0 || range.length < 0 ||
      static_cast<std::size_t>(range.location + range.length) > units.size())
    macstub::cf::abortWithMessage("CFStringGetCharacters", "range out of bounds");
  std::memcpy(buffer, units.data() + range.location, static_cast<std::size_t>(range.length) * sizeof(UniChar));
}

// Returns true only if the whole string and its NUL fit. On false the buffer may already hold part
// of the text without a terminator, so its contents must not be used.
Boolean CFStringGetCString(CFStringRef s, char* buffer, CFIndex bufferSize, CFStringEncoding encoding) {
  const auto& units = macstub::cf::string(s, "CFStringGetCString")->units;
  if (buffer == nullptr || bufferSize <= 0) return false;
  if (encoding != kCFStringEncodingUTF8 && encoding != kCFStringEncodingASCII) return false;
  // Encodes straight into the caller's buffer: identifiers are read on
  // every keystroke lookup.
  CFIndex used = 0;
  auto put = [&](std::uint32_t byte) {
    // With bufferSize 2, a two-byte character writes its first byte at index 0, then fails here
    // with used at 1; it needs a size of 3.
    if (used + 1 >= bufferSize) return false;  // keep room for the NUL
    buffer[used++] = static_cast<char>(byte);
    return true;
  };
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::uint32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return false;
    }
    // Tested on the whole code point before a byte of it is written, since ASCII has no form for
    // it.
    if (encoding == kCFStringEncodingASCII && cp >= 0x80) return false;
    bool ok = true;
    if (cp < 0x80) {
      ok = put(cp);
    } else if (cp < 0x800) {
      // The && chain stops at the first byte that doesn't fit, so nothing is written after a
      // refusal.
      ok = put(0xC0 | (cp >> 6)) && put(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      ok = put(0xE0 | (cp >> 12)) && put(0x80 | ((cp >> 6) & 0x3F)) && put(0x80 | (cp & 0x3F));
    } else {
      ok = put(0xF0 | (cp >> 18)) && put(0x80 | ((cp >> 12) & 0x3F)) && put(0x80 | ((cp >> 6) & 0x3F)) &&
           put(0x80 | (cp & 0x3F));
    }
    if (!ok) return false;
  }
  // put always leaves one slot free, so this index is in bounds even for an empty string and a
  // buffer of one.
  buffer[used] = '\0';
  return true;
}

// Three bytes per unit is the UTF-8 worst case; a surrogate pair needs four bytes for its two
// units. The NUL is not included, so a buffer for CFStringGetCString needs one byte more.
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
  return encoding == kCFStringEncodingASCII ? length : length * 3;
}

// Equal bytes give the same pointer on every call, so these strings can be compared by address.
// Lookup and creation share one lock, so two threads can't create the same entry twice.
CFStringRef MacstubConstantString(const char* utf8) {
  // Never destroyed, so the strings stay reachable (and valid) to the end.
  static auto* mutex = new std::mutex;
  static auto* interned = new std::map<std::string, MacstubCFString*>;
  std::lock_guard lock(*mutex);
  // Indexing inserts a null pointer for a new key; null therefore marks the first use.
  auto& slot = (*interned)[utf8];
  if (slot == nullptr) {
    slot = new MacstubCFString(macstub::cf::utf8ToUtf16(utf8), Counted::No);
    slot->makeImmortal();
  }
  return slot;
}

// The type decides how many bytes are read from value, so the two must agree. Null value aborts; a
// type not listed returns null.
CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* value) {
  if (value == nullptr) macstub::cf::abortWithMessage("CFNumberCreate", "null value");
  std::int64_t integer = 0;
  double real = 0;
  bool floating = false;
  switch (type) {
    case kCFNumberSInt8Type: integer = *static_cast<const std::int8_t*>(value); break;
    case kCFNumberSInt16Type: integer = *static_cast<const std::int16_t*>(value); break;
    case kCFNumberSInt32Type:
    case kCFNumberIntType: integer = *static_cast<const std::int32_t*>(value); break;
    case kCFNumberSInt64Type:
    // Long and index types are read as 64 bits, alongside SInt64.
    case kCFNumberLongType:
    case kCFNumberLongLongType:
    case kCFNumberCFIndexType: integer = *static_cast<const std::int64_t*>(value); break;
    case kCFNumberFloat32Type:
    case kCFNumberFloatType: real = *static_cast<const float*>(value), floating = true; break;
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
    case kCFNumberCGFloatType: real = *static_cast<const double*>(value), floating = true; break;
    default: return nullptr;
  }
  return new MacstubCFNumber(type, floating, integer, real);
}

CFNumberType CFNumberGetType(CFNumberRef n) {
  return macstub::cf::as<MacstubCFNumber>(n, macstub::cf::kNumberTypeId, "CFNumberGetType")->type;
}

// Returns true when the stored number survives the conversion unchanged. A result is written for
// each listed type even when the answer is false: 300 read as SInt8 stores 44 and returns false.
Boolean CFNumberGetValue(CFNumberRef n, CFNumberType type, void* value) {
  const auto* number = macstub::cf::as<MacstubCFNumber>(n, macstub::cf::kNumberTypeId, "CFNumberGetValue");
  if (value == nullptr) macstub::cf::abortWithMessage("CFNumberGetValue", "null slot");
  auto integral = [&](auto* slot) -> Boolean {
    using T = std::remove_pointer_t<decltype(slot)>;
    if (number->isFloat) {
      const double d = number->floatValue;
      // Infinity and NaN fail this test and store 0, as converting them to an integer is
      // undefined.
      const bool fits = std::isfinite(d) && d >= static_cast<double>(std::numeric_limits<T>::min()) &&
                        d <= static_cast<double>(std::numeric_limits<T>::max());
      *slot = fits ? static_cast<T>(d) : T{0};
      // Comparing back catches a lost fraction: 3.5 stores 3 and returns false.
      return fits && static_cast<double>(*slot) == d;
    }
    const std::int64_t v = number->integerValue;
    *slot = static_cast<T>(v);
    return v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max();
  };
  switch (type) {
    case kCFNumberSInt8Type: return integral(static_cast<std::int8_t*>(value));
    case kCFNumberSInt16Type: return integral(static_cast<std::int16_t*>(value));
    case kCFNumberSInt32Type:
    case kCFNumberIntType: return integral(static_cast<std::int32_t*>(value));
    case kCFNumberSInt64Type:
    case kCFNumberLongType:
    case kCFNumberLongLongType:
    case kCFNumberCFIndexType: return integral(static_cast<std::int64_t*>(value));
    case kCFNumberFloat32Type:
    case kCFNumberFloatType: {
      const double d = number->asDouble();
      *static_cast<float*>(value) = static_cast<float>(d);
      // 0.5 survives the trip through float and returns true; 0.1 as a double does not.
      return static_cast<double>(static_cast<float>(d)) == d;
    }
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
    case kCFNumberCGFloatType: {
      *static_cast<double*>(value) = number->asDouble();
      // A stored float is already a double. An integer must come back unchanged: 2^53 + 1 becomes
      // 2^53 and returns false.
      return number->isFloat ||
             static_cast<std::int64_t>(static_cast<double>(number->integerValue)) == number->integerValue;
    }
    // An unlisted type leaves the caller's slot untouched.
    default: return false;
  }
}

// Copies the bytes. Null is accepted only with length 0, which makes empty data.
CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
  if (length < 0 || (length > 0 && bytes == nullptr)) macstub::cf::abortWithMessage("CFDataCreate", "bad buffer");
  return new MacstubCFData(bytes, length, Counted::Yes);
}

CFIndex CFDataGetLength(CFDataRef d) {
  return static_cast<CFIndex>(macstub::cf::as<MacstubCFData>(d, macstub::cf::kDataTypeId, "CFDataGetLength")->bytes.size());
}

// Borrowed pointer into the object: the caller must not free it or use it after the data is gone.
const UInt8* CFDataGetBytePtr(CFDataRef d) {
  return macstub::cf::as<MacstubCFData>(d, macstub::cf::kDataTypeId, "CFDataGetBytePtr")->bytes.data();
}

// The only two boolean objects, created at static initialization, so comparing a reference with
// these constants by address is enough.
const CFBooleanRef kCFBooleanTrue = new MacstubCFBoolean(true);
const CFBooleanRef kCFBooleanFalse = new MacstubCFBoolean(false);

Boolean CFBooleanGetValue(CFBooleanRef b) {
  return macstub::cf::as<MacstubCFBoolean>(b, macstub::cf::kBooleanTypeId, "CFBooleanGetValue")->value;
}

}  // extern "C"

namespace macstub::cf {
// The stand-in's own data objects (layout bytes) stay out of the live count.
CFDataRef createUncountedData(const UInt8* bytes, CFIndex length) {
  // Skips the argument checks of CFDataCreate, so the caller must pass a valid buffer and a length
  // that is not negative.
  return new MacstubCFData(bytes, length, Counted::No);
}
}  // namespace macstub::cf
