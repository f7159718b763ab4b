// CFArray and CFDictionary.
#include <utility>
#include <vector>

#include "macstub/cf_object.h"

using macstub::cf::Counted;
using macstub::cf::Object;

// Stores arrays and dictionaries as vectors of raw pointers, with retain flags taken from the
// callbacks at creation. With a flag set, the container takes a reference to what it stores and
// drops it when the entry is replaced or the container is destroyed; without it, the caller must
// keep the pointers alive. The C functions check their reference through the two cast helpers and
// then work directly on the vectors, which have no lock of their own.
const CFArrayCallBacks kCFTypeArrayCallBacks{1};
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks{1};
const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks{1};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks{1};

struct MacstubCFArray : Object {
  explicit MacstubCFArray(bool retain) : Object(macstub::cf::kArrayTypeId, Counted::Yes), retainsValues(retain) {}
  ~MacstubCFArray() override {
    // Only a retaining array gives references back; releasing values that append() did not retain
    // would take references belonging to others.
    if (retainsValues)
      for (const void* v : values) CFRelease(v);
  }
  bool equals(const Object& other) const override {
    // The type has to match before the static_cast, since CFEqual may pass in any kind of object.
    // Elements are then compared pairwise, so the same values in another order are not equal.
    if (other.typeId() != typeId()) return false;
    const auto& a = static_cast<const MacstubCFArray&>(other);
    if (a.values.size() != values.size()) return false;
    for (std::size_t i = 0; i < values.size(); ++i)
      if (!CFEqual(values[i], a.values[i])) return false;
    return true;
  }
  void append(const void* value) {
    // In a retaining array a null value aborts here, inside CFRetain.
    if (retainsValues) CFRetain(value);
    values.push_back(value);
  }
  bool retainsValues;
  std::vector<const void*> values;
};

struct MacstubCFDictionary : Object {
  MacstubCFDictionary(bool keys, bool values)
      : Object(macstub::cf::kDictionaryTypeId, Counted::Yes), retainsKeys(keys), retainsValues(values) {}
  ~MacstubCFDictionary() override {
    for (auto& [k, v] : entries) {
      if (retainsKeys) CFRelease(k);
      if (retainsValues) CFRelease(v);
    }
  }
  // Linear: dictionaries here hold a handful of entries.
  std::pair<const void*, const void*>* find(const void* key) {
    for (auto& entry : entries)
      if (entry.first == key || CFEqual(entry.first, key)) return &entry;
    return nullptr;
  }
  void set(const void* key, const void* value) {
    // The new value is retained before the old one is released. If both are the same object and
    // the dictionary holds its last reference, the other order would destroy it in between.
    if (retainsValues) CFRetain(value);
    if (auto* entry = find(key)) {
      if (retainsValues) CFRelease(entry->second);
      // The stored key stays in place and the key passed in is not retained, so each key object is
      // retained once, when its entry is added.
      entry->second = value;
      return;
    }
    if (retainsKeys) CFRetain(key);
    entries.emplace_back(key, value);
  }
  bool retainsKeys;
  bool retainsValues;
  std::vector<std::pair<const void*, const void*>> entries;
};

namespace {
MacstubCFArray* array(CFTypeRef ref, const char* function) {
  // Null or a reference of another type aborts under the name of the calling function, so pass the
  // public entry point's name.
  return macstub::cf::as<MacstubCFArray>(ref, macstub::cf::kArrayTypeId, function);
}
MacstubCFDictionary* dictionary(CFTypeRef ref, const char* function) {
  return macstub::cf::as<MacstubCFDictionary>(ref, macstub::cf::kDictionaryTypeId, function);
}
}  // namespace

extern "C" {

CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex count, const CFArrayCallBacks* callBacks) {
  // Null callbacks mean plain pointers that are neither retained nor released. The caller owns the
  // one reference the new array starts with.
  auto* a = new MacstubCFArray(callBacks != nullptr && callBacks->retainsValues != 0);
  for (CFIndex i = 0; i < count; ++i) a->append(values[i]);
  return a;
}

CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex, const CFArrayCallBacks* callBacks) {
  // The unnamed CFIndex is ignored; the array grows as values are appended.
  return new MacstubCFArray(callBacks != nullptr && callBacks->retainsValues != 0);
}

void CFArrayAppendValue(CFMutableArrayRef a, const void* value) { array(a, "CFArrayAppendValue")->append(value); }

CFIndex CFArrayGetCount(CFArrayRef a) { return static_cast<CFIndex>(array(a, "CFArrayGetCount")->values.size()); }

const void* CFArrayGetValueAtIndex(CFArrayRef a, CFIndex index) {
  auto* arr = array(a, "CFArrayGetValueAtIndex");
  // The negative test comes first because the cast would turn -1 into a huge index. With 3 values,
  // 0 to 2 are valid and 3 aborts. The result carries no reference for the caller.
  if (index < 0 || static_cast<std::size_t>(index) >= arr->values.size())
    macstub::cf::abortWithMessage("CFArrayGetValueAtIndex", "index out of bounds");
  return arr->values[static_cast<std::size_t>(index)];
}

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values, CFIndex count,
                                   const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks) {
  auto* d = new MacstubCFDictionary(keyCallBacks != nullptr && keyCallBacks->retainsKeys != 0,
                                    valueCallBacks != nullptr && valueCallBacks->retainsValues != 0);
  // Going through set() merges equal keys, and the last value wins: keys k, m, k with values 1, 2,
  // 3 leave two entries, k with 3 and m with 2.
  for (CFIndex i = 0; i < count; ++i) d->set(keys[i], values[i]);
  return d;
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex, const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks) {
  return new MacstubCFDictionary(keyCallBacks != nullptr && keyCallBacks->retainsKeys != 0,
                                 valueCallBacks != nullptr && valueCallBacks->retainsValues != 0);
}

void CFDictionarySetValue(CFMutableDictionaryRef d, const void* key, const void* value) {
  dictionary(d, "CFDictionarySetValue")->set(key, value);
}

CFIndex CFDictionaryGetCount(CFDictionaryRef d) {
  return static_cast<CFIndex>(dictionary(d, "CFDictionaryGetCount")->entries.size());
}

Boolean CFDictionaryContainsKey(CFDictionaryRef d, const void* key) {
  return dictionary(d, "CFDictionaryContainsKey")->find(key) != nullptr;
}

const void* CFDictionaryGetValue(CFDictionaryRef d, const void* key) {
  auto* entry = dictionary(d, "CFDictionaryGetValue")->find(key);
  // Null means a missing key, or a null value stored in a dictionary that does not retain its
  // values; CFDictionaryContainsKey tells the two apart. The caller gets no reference.
  return entry != nullptr ? entry->second : nullptr;
}

}  // extern "C"
