// Reference counting, identity, equality and the live-object counter.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "macstub/cf_object.h"
#include "macstub/control.h"

namespace macstub::cf {
namespace {
// Counts references to CF objects and keeps dead Get-rule objects in memory, so that later use is
// reported instead of reading freed memory. CFRetain and CFRelease reach the Object behind a
// reference; the release that takes the count from 1 to 0 deletes it, or turns it into a zombie if
// it is a Get-rule object whose owner has not let go yet. Zombies and violation texts collect in
// one mutex-guarded record until control::reset() runs the registered reset functions.
std::atomic<long> liveObjects{0};
std::atomic<long> liveGetRuleObjects{0};
std::atomic<CFTypeID> typeIdCounter{kFirstFreeTypeId};

struct Ownership {
  std::mutex mutex;
  std::vector<Object*> zombies;
  std::vector<std::string> violations;
};
Ownership& ownership() {
  static auto* o = new Ownership;  // outlives every static that releases objects
  return *o;
}

void resetOwnership() {
  // The list is swapped out under the lock and deleted after it: a destructor may release further
  // objects, and zombify() or a violation report would lock the same non-recursive mutex again.
  std::vector<Object*> zombies;
  {
    std::lock_guard lock(ownership().mutex);
    zombies.swap(ownership().zombies);
    ownership().violations.clear();
  }
  for (auto* z : zombies) delete z;
}
const control::ResetRegistration ownershipRegistration{&resetOwnership};
}  // namespace

void Object::makeGetRule() {
  // Call this once per object: each call adds one to the Get-rule count, while the object's end
  // subtracts only one.
  getRule_ = true;
  liveGetRuleObjects.fetch_add(1);
}

void Object::zombify() {
  // Both live counts drop here, not at the later delete. Clearing counted_ and setting zombie_
  // keep the destructor from subtracting a second time when reset deletes the zombie.
  if (getRule_) liveGetRuleObjects.fetch_sub(1);
  poison();
  if (counted_) liveObjects.fetch_sub(1);
  counted_ = false;
  zombie_.store(true);
  std::lock_guard lock(ownership().mutex);
  ownership().zombies.push_back(this);
}

void reportOwnershipViolation(const char* function, const char* what) {
  std::lock_guard lock(ownership().mutex);
  ownership().violations.push_back(std::string(function) + ": " + what);
}

void releaseOwned(CFTypeRef object) {
  Object* o = toObject(object);
  // Marked before the release, so that a caller's later last release counts as legitimate. With
  // one caller retain the count goes 2 to 1 here, and that caller's CFRelease takes it to 0 and
  // deletes the object without a report.
  o->markOwnerGone();
  if (o->isZombie()) return;  // a caller released it already (reported then)
  if (o->release()) o->zombify();
}

bool isZombieDataBytes(const void* bytes) {
  std::lock_guard lock(ownership().mutex);
  // Zombies without bytes are skipped, so a null argument matches nothing. After a reset the list
  // is empty and older pointers are no longer recognised.
  for (auto* z : ownership().zombies)
    if (z->rawBytes() != nullptr && z->rawBytes() == bytes) return true;
  return false;
}

// The first call returns kFirstFreeTypeId, which is 10, and later calls count up from there.
CFTypeID nextTypeId() { return typeIdCounter.fetch_add(1); }

Object::Object(CFTypeID typeId, Counted counted) : typeId_(typeId), counted_(counted == Counted::Yes) {
  if (counted_) liveObjects.fetch_add(1);
}

Object::~Object() {
  if (counted_) liveObjects.fetch_sub(1);
  if (getRule_ && !zombie_.load()) liveGetRuleObjects.fetch_sub(1);
}

void Object::retain() {
  if (!immortal_) retainCount_.fetch_add(1);
}

bool Object::tryRetain() {
  if (immortal_) return true;
  long count = retainCount_.load();
  // A failed exchange reloads count, so the loop tests the fresh value again and can never raise a
  // count from 0 to 1.
  while (count > 0)
    if (retainCount_.compare_exchange_weak(count, count + 1)) return true;
  return false;
}

bool Object::release() {
  if (immortal_) return false;
  // fetch_sub returns the old value, so exactly one of several racing threads sees 1 and becomes
  // responsible for the object's end.
  const long before = retainCount_.fetch_sub(1);
  if (before <= 0) abortWithMessage("CFRelease", "object released more often than retained");
  return before == 1;
}

void abortWithMessage(const char* function, const char* what) {
  std::fprintf(stderr, "macstub: %s: %s\n", function, what);
  std::abort();
}

long liveObjectCount() { return liveObjects.load(); }

}  // namespace macstub::cf

namespace macstub::control {
namespace {
std::vector<void (*)()>& resetFunctions() {
  // A function-local static exists from its first use, so registrations in other source files work
  // whatever order their static objects are built in.
  static std::vector<void (*)()> functions;
  return functions;
}
std::mutex& resetMutex() {
  static std::mutex mutex;
  return mutex;
}
}  // namespace

ResetRegistration::ResetRegistration(void (*resetFunction)()) {
  std::lock_guard lock(resetMutex());
  resetFunctions().push_back(resetFunction);
}

void reset() {
  std::vector<void (*)()> functions;
  {
    std::lock_guard lock(resetMutex());
    // The functions run from a copy without the lock held, so one of them may take resetMutex()
    // itself, for example by creating a registration.
    functions = resetFunctions();
  }
  for (auto* function : functions) function();
}

long liveObjectCount() { return cf::liveObjectCount(); }

long liveGetRuleObjectCount() { return cf::liveGetRuleObjects.load(); }

std::vector<std::string> ownershipViolations() {
  std::lock_guard lock(cf::ownership().mutex);
  return cf::ownership().violations;
}

}  // namespace macstub::control

using macstub::cf::toObject;

extern "C" {

const CFAllocatorRef kCFAllocatorDefault = nullptr;

CFTypeRef CFRetain(CFTypeRef object) {
  if (object == nullptr) macstub::cf::abortWithMessage("CFRetain", "null reference");
  auto* o = toObject(object);
  if (o->isZombie()) {
    // The count of a zombie stays untouched; the caller gets its reference back and carries on.
    macstub::cf::reportOwnershipViolation("CFRetain", "object used after its last owner released it");
    return object;
  }
  o->retain();
  return object;
}

void CFRelease(CFTypeRef object) {
  if (object == nullptr) macstub::cf::abortWithMessage("CFRelease", "null reference");
  auto* o = toObject(object);
  if (o->isZombie()) {
    macstub::cf::reportOwnershipViolation("CFRelease", "object released after its last owner released it");
    return;
  }
  if (!o->release()) return;
  // The owner's reference was the last one and a caller has just used it up. Deleting now would
  // leave the owner with a dangling pointer; as a zombie the object lets releaseOwned() return
  // early.
  if (o->isGetRule() && !o->ownerGone()) {
    // The owner still holds the reference this release took away.
    macstub::cf::reportOwnershipViolation("CFRelease", "Get-rule object released by a caller that does not own it");
    o->zombify();
    return;
  }
  delete o;
}

CFIndex CFGetRetainCount(CFTypeRef object) {
  if (object == nullptr) macstub::cf::abortWithMessage("CFGetRetainCount", "null reference");
  return toObject(object)->retainCount();
}

CFTypeID CFGetTypeID(CFTypeRef object) {
  if (object == nullptr) macstub::cf::abortWithMessage("CFGetTypeID", "null reference");
  if (toObject(object)->isZombie())
    macstub::cf::reportOwnershipViolation("CFGetTypeID", "object used after its last owner released it");
  return toObject(object)->typeId();
}

Boolean CFEqual(CFTypeRef a, CFTypeRef b) {
  if (a == nullptr || b == nullptr) macstub::cf::abortWithMessage("CFEqual", "null reference");
  // Identical references are equal without asking the object; otherwise the type of the first
  // argument decides through its equals().
  if (a == b) return true;
  return toObject(a)->equals(*toObject(b));
}

CFHashCode CFHash(CFTypeRef object) {
  if (object == nullptr) macstub::cf::abortWithMessage("CFHash", "null reference");
  return toObject(object)->hash();
}

CFTypeID CFStringGetTypeID(void) { return macstub::cf::kStringTypeId; }
CFTypeID CFNumberGetTypeID(void) { return macstub::cf::kNumberTypeId; }
CFTypeID CFDataGetTypeID(void) { return macstub::cf::kDataTypeId; }
CFTypeID CFArrayGetTypeID(void) { return macstub::cf::kArrayTypeId; }
CFTypeID CFDictionaryGetTypeID(void) { return macstub::cf::kDictionaryTypeId; }
CFTypeID CFBooleanGetTypeID(void) { return macstub::cf::kBooleanTypeId; }
CFTypeID CFRunLoopGetTypeID(void) { return macstub::cf::kRunLoopTypeId; }
CFTypeID CFRunLoopSourceGetTypeID(void) { return macstub::cf::kRunLoopSourceTypeId; }
CFTypeID CFMachPortGetTypeID(void) { return macstub::cf::kMachPortTypeId; }

}  // extern "C"
