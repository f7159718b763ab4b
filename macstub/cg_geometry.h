// Stand-in for the graphics framework's geometry: points, sizes and
// rectangles in 64-bit floats, and their dictionary representation
// (keys "X", "Y", "Width", "Height" holding numbers), as window lists and
// frame attachments carry rectangles.
#pragma once

#include "macstub/CoreFoundation.h"

typedef double CGFloat;

struct CGPoint {
  CGFloat x;
  CGFloat y;
};
struct CGSize {
  CGFloat width;
  CGFloat height;
};
struct CGRect {
  CGPoint origin;
  CGSize size;
};

extern "C" {

extern const CGRect CGRectZero;
CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height);
CGPoint CGPointMake(CGFloat x, CGFloat y);
// A new dictionary the caller releases.
CFDictionaryRef CGRectCreateDictionaryRepresentation(CGRect rect);
// False, leaving rect as it was, when the dictionary lacks a component or
// one is not a number.
bool CGRectMakeWithDictionaryRepresentation(CFDictionaryRef dict, CGRect* rect);

}  // extern "C"
