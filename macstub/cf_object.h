// Internal to the stand-in: the object model behind every CF reference.
// Each framework piece derives its objects from macstub::cf::Object.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "macstub/CoreFoundation.h"

namespace macstub::cf {

// Type identifiers handed out by CFGetTypeID; pieces outside the foundation
// take theirs from nextTypeId().
enum : CFTypeID {
  kStringTypeId = 1,
  kNumberTypeId,
  kDataTypeId,
  kArrayTypeId,
  kDictionaryTypeId,
  kBooleanTypeId,
  kRunLoopTypeId,
  kRunLoopSourceTypeId,
  kMachPortTypeId,
  kFirstFreeTypeId,
};
CFTypeID nextTypeId();

// Whether an object shows in control::liveObjectCount(): objects a caller
// creates or copies do; the stand-in's own (constants, run loops, layout
// data) don't, so a test can expect the count to return to its baseline.
enum class Counted { Yes, No };

class Object {
 public:
  Object(CFTypeID typeId, Counted counted);
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object();

  CFTypeID typeId() const { return typeId_; }
  virtual bool equals(const Object& other) const { return this == &other; }
  virtual std::size_t hash() const { return reinterpret_cast<std::size_t>(this); }

  void retain();
  // Retains unless the object is already on its way out (count at zero);
  // for registries that hold objects without owning them.
  bool tryRetain();
  // Returns true when this call dropped the last reference.
  bool release();
  long retainCount() const { return immortal_ ? 0x7FFFFFFF : retainCount_.load(); }
  void makeImmortal() { immortal_ = true; }

  // Get rule: the object is handed out without a reference for the caller;
  // its owner holds the one reference and gives it up with releaseOwned().
  void makeGetRule();
  bool isGetRule() const { return getRule_; }
  bool ownerGone() const { return ownerGone_.load(); }
  void markOwnerGone() { ownerGone_.store(true); }
  // A dead object kept in place so that later use is caught, not random.
  bool isZombie() const { return zombie_.load(); }
  // Makes the object a zombie: out of the live count, contents overwritten.
  void zombify();
  // The bytes a data object hands out (null for other types).
  virtual const void* rawBytes() const { return nullptr; }

 protected:
  // Overwrites the contents of a dead object (bytes to zero, and so on).
  virtual void poison() {}

 private:
  std::atomic<long> retainCount_{1};
  CFTypeID typeId_;
  bool counted_;
  bool immortal_ = false;
  bool getRule_ = false;
  std::atomic<bool> ownerGone_{false};
  std::atomic<bool> zombie_{false};
};

// Records a breach of the ownership rules (see ownership_control.h); the
// caller carries on, the way the platform would read freed memory.
void reportOwnershipViolation(const char* function, const char* what);

// The owner's release of a Get-rule object it handed out: a zombie from
// then on unless a caller retained it.
void releaseOwned(CFTypeRef object);

// The zombies kept since reset, for checks of raw pointers into them.
bool isZombieDataBytes(const void* bytes);

// Every CF reference points at an Object (single inheritance, base first).
inline Object* toObject(CFTypeRef ref) { return static_cast<Object*>(const_cast<void*>(ref)); }
inline CFTypeRef toRef(const Object* object) { return static_cast<const void*>(object); }

// Checked downcast for the typed entry points; aborts on a wrong type, the
// way the platform traps on a bad argument.
[[noreturn]] void abortWithMessage(const char* function, const char* what);

template <typename T>
T* as(CFTypeRef ref, CFTypeID expected, const char* function) {
  if (ref == nullptr) abortWithMessage(function, "null reference");
  Object* object = toObject(ref);
  if (object->isZombie()) reportOwnershipViolation(function, "object used after its last owner released it");
  if (object->typeId() != expected) abortWithMessage(function, "argument of the wrong type");
  return static_cast<T*>(object);
}

long liveObjectCount();

std::string utf16ToUtf8(const std::u16string& units);
std::u16string utf8ToUtf16(const std::string& text);
// Data owned by the stand-in itself (not in the live count).
CFDataRef createUncountedData(const UInt8* bytes, CFIndex length);
// Reads a CFString as UTF-8 (for the stand-in's own lookups).
std::string stringToUtf8(CFStringRef string);

}  // namespace macstub::cf
