// Stand-in for the graphics framework's images, the device RGB colour
// space and bitmap contexts that really draw (nearest-pixel scaling,
// source-over compositing in premultiplied alpha). Bitmap contexts take
// 8 bits per component, 32 bits per pixel, in the four RGB layouts of
// alpha last or first, premultiplied or skipped, in default, 32-bit big
// or 32-bit little byte order; other layouts give null, as the platform
// refuses unsupported combinations. Controls: image_control.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "macstub/CoreFoundation.h"
#include "macstub/cg_geometry.h"

typedef std::uint32_t CGBitmapInfo;
typedef struct MacstubCGImage* CGImageRef;
typedef struct MacstubCGColorSpace* CGColorSpaceRef;
typedef struct MacstubCGContext* CGContextRef;

enum : CGBitmapInfo {
  kCGImageAlphaNone = 0,
  kCGImageAlphaPremultipliedLast = 1,
  kCGImageAlphaPremultipliedFirst = 2,
  kCGImageAlphaLast = 3,
  kCGImageAlphaFirst = 4,
  kCGImageAlphaNoneSkipLast = 5,
  kCGImageAlphaNoneSkipFirst = 6,
  kCGBitmapAlphaInfoMask = 0x1F,
  kCGBitmapByteOrderMask = 0x7000,
  kCGBitmapByteOrderDefault = 0,
  kCGBitmapByteOrder32Little = 0x2000,
  kCGBitmapByteOrder32Big = 0x4000,
};

extern "C" {

std::size_t CGImageGetWidth(CGImageRef image);
std::size_t CGImageGetHeight(CGImageRef image);
std::size_t CGImageGetBytesPerRow(CGImageRef image);
CGBitmapInfo CGImageGetBitmapInfo(CGImageRef image);
CGImageRef CGImageRetain(CGImageRef image);  // null passes through
void CGImageRelease(CGImageRef image);       // null is ignored

// Colour spaces: device RGB, or one by name (kCGColorSpaceSRGB, ...).
// Drawing an image into a context of another colour space matches its
// colours: the values change (the stand-in's matching keeps only black
// and full intensity). Every image has a colour space; captured ones
// carry their display's (kMacstubDisplayColorSpace), as on the platform.
extern const CFStringRef kCGColorSpaceSRGB;
extern const CFStringRef kMacstubDisplayColorSpace;
CGColorSpaceRef CGColorSpaceCreateDeviceRGB(void);
CGColorSpaceRef CGColorSpaceCreateWithName(CFStringRef name);  // null for a null name
void CGColorSpaceRelease(CGColorSpaceRef space);  // null is ignored
// Get rule: the image's own, alive as long as the image.
CGColorSpaceRef CGImageGetColorSpace(CGImageRef image);

// Draws into data (rows top first, bytesPerRow apart); a null data makes
// the context allocate its own. The context retains the colour space.
CGContextRef CGBitmapContextCreate(void* data, std::size_t width, std::size_t height, std::size_t bitsPerComponent,
                                   std::size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo bitmapInfo);
// rect is in the context's space: origin at the lower left, y up.
void CGContextDrawImage(CGContextRef context, CGRect rect, CGImageRef image);
void CGContextRelease(CGContextRef context);  // null is ignored

}  // extern "C"
