#include "macstub/cg_geometry.h"

extern "C" {

const CGRect CGRectZero = {{0, 0}, {0, 0}};

CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height) { return CGRect{{x, y}, {width, height}}; }

CGPoint CGPointMake(CGFloat x, CGFloat y) { return CGPoint{x, y}; }

CFDictionaryRef CGRectCreateDictionaryRepresentation(CGRect rect) {
  const double components[4] = {rect.origin.x, rect.origin.y, rect.size.width, rect.size.height};
  const void* keys[4] = {CFSTR("X"), CFSTR("Y"), CFSTR("Width"), CFSTR("Height")};
  const void* values[4];
  for (int i = 0; i < 4; ++i) values[i] = CFNumberCreate(nullptr, kCFNumberFloat64Type, &components[i]);
  CFDictionaryRef dict = CFDictionaryCreate(nullptr, keys, values, 4, &kCFTypeDictionaryKeyCallBacks,
                                            &kCFTypeDictionaryValueCallBacks);
  for (const void* value : values) CFRelease(value);
  return dict;
}

bool CGRectMakeWithDictionaryRepresentation(CFDictionaryRef dict, CGRect* rect) {
  if (dict == nullptr || rect == nullptr) return false;
  const CFStringRef keys[4] = {CFSTR("X"), CFSTR("Y"), CFSTR("Width"), CFSTR("Height")};
  double components[4];
  for (int i = 0; i < 4; ++i) {
    CFTypeRef value = CFDictionaryGetValue(dict, keys[i]);
    if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID()) return false;
    CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberFloat64Type, &components[i]);
  }
  *rect = CGRect{{components[0], components[1]}, {components[2], components[3]}};
  return true;
}

}  // extern "C"
