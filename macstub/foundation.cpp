/*
 * Keeps one process-wide count that the NSObject constructor raises and the destructor lowers, for
 * the control function at the end to read.
 */
#include <atomic>

#include "macstub/Foundation.h"

namespace {
std::atomic<long> liveObjects{0};
}  // namespace

NSObject::NSObject() { ++liveObjects; }
NSObject::~NSObject() { --liveObjects; }

std::shared_ptr<NSString> NSString::stringWithUTF8String(const char* text) {
  if (text == nullptr) return nullptr;
  return std::make_shared<NSString>(std::string(text));
}

NSString::NSString(std::string utf8) : utf8_(std::move(utf8)) {}

// Counts UTF-16 units without decoding: é (C3 A9) gives 1, while U+1F600 (F0 9F 98 80) gives 2
// because its lead byte passes both tests.
NSUInteger NSString::length() const {
  NSUInteger units = 0;
  for (unsigned char byte : utf8_) {
    if ((byte & 0xC0) != 0x80) ++units;  // a lead byte starts a scalar value
    if ((byte & 0xF8) == 0xF0) ++units;  // four-byte sequences need a surrogate pair
  }
  return units;
}

NSError::NSError(NSInteger code, std::string description)
    : code_(code), description_(std::make_shared<NSString>(std::move(description))) {}

namespace macstub::control {
long liveObjcObjectCount() { return liveObjects.load(); }
}  // namespace macstub::control
