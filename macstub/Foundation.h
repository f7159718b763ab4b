// Stand-in for the few Foundation classes the backend reaches through its
// C++ seam: the root object, strings and errors. Objective-C objects are
// modelled as C++ classes of the same names held by std::shared_ptr (a
// strong reference); an empty pointer is nil. On an Apple host the seam is
// the Objective-C one.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

typedef long NSInteger;
typedef unsigned long NSUInteger;

class NSObject {
 public:
  NSObject();
  NSObject(const NSObject&) = delete;
  NSObject& operator=(const NSObject&) = delete;
  virtual ~NSObject();
};

class NSString : public NSObject {
 public:
  // Null text gives nil.
  static std::shared_ptr<NSString> stringWithUTF8String(const char* text);
  // The stand-in's own constructor: bytes may hold NUL characters, as a
  // platform string can; UTF8String() then ends at the first of them.
  explicit NSString(std::string utf8);

  // Valid as long as the string lives.
  const char* UTF8String() const { return utf8_.c_str(); }
  NSUInteger length() const;  // UTF-16 units

 private:
  std::string utf8_;
};

class NSError : public NSObject {
 public:
  NSError(NSInteger code, std::string description);
  NSInteger code() const { return code_; }
  std::shared_ptr<NSString> localizedDescription() const { return description_; }

 private:
  NSInteger code_;
  std::shared_ptr<NSString> description_;
};

namespace macstub::control {
// Seam objects (NSObject and everything derived) alive now.
long liveObjcObjectCount();
}  // namespace macstub::control
