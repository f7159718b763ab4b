/*
 * Draws 32-bit images into bitmap contexts held in plain memory. CGContextDrawImage takes one of
 * two routes: a byte shuffle per row when sizes, layouts and colour spaces line up, otherwise a
 * loop over the context's pixels that samples, converts and composites. Context creation and the
 * general loop read layout words through the same decoder, so a context that exists has a layout
 * the loop can draw. Images and contexts hold one reference each to a colour space, and spaces are
 * compared by name. The armed context failures and the draw count are shared by the whole process
 * and go back to zero on reset.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "macstub/cf_object.h"
#include "macstub/control.h"
#include "macstub/image_control.h"
#include "macstub/image_internal.h"

namespace {

// Drawn on first use and constant afterwards, so the id does not depend on the order in which
// files run their static initialisers.
CFTypeID imageTypeId() {
  static const CFTypeID id = macstub::cf::nextTypeId();
  return id;
}
CFTypeID colorSpaceTypeId() {
  static const CFTypeID id = macstub::cf::nextTypeId();
  return id;
}
CFTypeID contextTypeId() {
  static const CFTypeID id = macstub::cf::nextTypeId();
  return id;
}

// Where the four components of a 32-bit pixel sit in memory.
struct Layout {
  bool valid = false;
  bool alphaFirst = false;
  bool alphaSkipped = false;
  bool premultiplied = false;
  bool littleEndian = false;
};

// Every early return leaves valid false, so callers must test valid before using the other flags.
// Bits outside the two masks are ignored. For example 0x2006 splits into alpha 6 and order 0x2000,
// which gives alphaSkipped, alphaFirst and littleEndian.
Layout layoutOf(CGBitmapInfo info, bool forContext) {
  Layout layout;
  const CGBitmapInfo alpha = info & kCGBitmapAlphaInfoMask;
  const CGBitmapInfo order = info & kCGBitmapByteOrderMask;
  if (order != kCGBitmapByteOrderDefault && order != kCGBitmapByteOrder32Little && order != kCGBitmapByteOrder32Big) {
    return layout;
  }
  switch (alpha) {
    case kCGImageAlphaPremultipliedLast: layout.premultiplied = true; break;
    case kCGImageAlphaPremultipliedFirst: layout.premultiplied = layout.alphaFirst = true; break;
    case kCGImageAlphaNoneSkipLast: layout.alphaSkipped = true; break;
    case kCGImageAlphaNoneSkipFirst: layout.alphaSkipped = layout.alphaFirst = true; break;
    case kCGImageAlphaLast:
      if (forContext) return layout;  // contexts only draw premultiplied
      break;
    case kCGImageAlphaFirst:
      if (forContext) return layout;
      layout.alphaFirst = true;
      break;
    default: return layout;
  }
  // Default order is handled like 32-bit big: the components lie in memory in the order the alpha
  // setting implies.
  layout.littleEndian = order == kCGBitmapByteOrder32Little;
  layout.valid = true;
  return layout;
}

struct Premultiplied {
  std::uint32_t r, g, b, a;
};

// Scales c by a/255 with rounding, in integers. An a of 255 returns c unchanged and 0 gives 0; 200
// at alpha 128 is (25600 + 127) / 255 = 100.
std::uint32_t mul255(std::uint32_t c, std::uint32_t a) { return (c * a + 127) / 255; }

// Byte offsets of r, g, b, a within the pixel's four bytes.
struct Offsets {
  int r, g, b, a;
};
Offsets offsetsOf(const Layout& layout) {
  Offsets logical = layout.alphaFirst ? Offsets{1, 2, 3, 0} : Offsets{0, 1, 2, 3};
  // A little-endian word stores its last component first, so each offset is mirrored. Alpha first
  // {1, 2, 3, 0} becomes {2, 1, 0, 3}, which is B, G, R, A in memory.
  if (layout.littleEndian) logical = Offsets{3 - logical.r, 3 - logical.g, 3 - logical.b, 3 - logical.a};
  return logical;
}

// Whatever the layout, the result is premultiplied, so the compositing code needs just one
// formula. A skipped alpha byte is never used: the pixel counts as opaque.
Premultiplied readPixel(const std::uint8_t* p, const Layout& layout, const Offsets& at) {
  Premultiplied px{p[at.r], p[at.g], p[at.b], layout.alphaSkipped ? 255u : p[at.a]};
  if (!layout.premultiplied && !layout.alphaSkipped) {
    px.r = mul255(px.r, px.a);
    px.g = mul255(px.g, px.a);
    px.b = mul255(px.b, px.a);
  }
  return px;
}

void writePixel(std::uint8_t* p, const Layout& layout, const Offsets& at, const Premultiplied& px) {
  p[at.r] = static_cast<std::uint8_t>(px.r);
  p[at.g] = static_cast<std::uint8_t>(px.g);
  p[at.b] = static_cast<std::uint8_t>(px.b);
  // The skipped byte is filled with 255 instead of being left as it was, so the output does not
  // depend on earlier contents.
  p[at.a] = static_cast<std::uint8_t>(layout.alphaSkipped ? 255u : px.a);
}

// Expects each source colour to be no larger than the source alpha; the sums then stay within 255
// and fit a byte. With s.r 100, s.a 128 and d.r 200, keep is 127, the lower pixel adds 100 and the
// result is 200.
Premultiplied sourceOver(const Premultiplied& s, const Premultiplied& d) {
  const std::uint32_t keep = 255 - s.a;
  return Premultiplied{s.r + mul255(d.r, keep), s.g + mul255(d.g, keep), s.b + mul255(d.b, keep),
                       s.a + mul255(d.a, keep)};
}

// The mutex guards failContexts alone; the draw count is atomic and needs no lock.
struct Controls {
  std::mutex mutex;
  int failContexts = 0;
};
Controls& controls() {
  static Controls instance;
  return instance;
}
std::atomic<int> drawCalls{0};

void resetImages() {
  std::lock_guard lock(controls().mutex);
  controls().failContexts = 0;
  drawCalls = 0;
}
const macstub::control::ResetRegistration registration{&resetImages};

}  // namespace

struct MacstubCGImage : macstub::cf::Object {
  MacstubCGImage() : Object(imageTypeId(), macstub::cf::Counted::Yes) {}
  // Releases space without a null check, so code that constructs an image must set space before
  // the last reference goes.
  ~MacstubCGImage() override { CFRelease(space); }
  CGColorSpaceRef space = nullptr;  // owned, never null
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t bytesPerRow = 0;
  CGBitmapInfo layout = 0;
  std::vector<std::uint8_t> bytes;
};

struct MacstubCGColorSpace : macstub::cf::Object {
  explicit MacstubCGColorSpace(std::string n)
      : Object(colorSpaceTypeId(), macstub::cf::Counted::Yes), name(std::move(n)) {}
  const std::string name;
};

extern "C" {
const CFStringRef kCGColorSpaceSRGB = MacstubConstantString("kCGColorSpaceSRGB");
const CFStringRef kMacstubDisplayColorSpace = MacstubConstantString("kestrow stand-in display profile");
}

namespace {

// Returns an empty string when the name cannot be converted or does not fit the buffer with its
// terminator.
std::string utf8Name(CFStringRef name) {
  char buffer[256] = {};
  if (!CFStringGetCString(name, buffer, sizeof buffer, kCFStringEncodingUTF8)) return {};
  return buffer;
}

// The new space's first reference belongs to the caller, which here is an image or a client of
// CGColorSpaceCreateWithName.
CGColorSpaceRef namedSpace(CFStringRef name) { return new MacstubCGColorSpace(utf8Name(name)); }

}  // namespace

struct MacstubCGContext : macstub::cf::Object {
  MacstubCGContext() : Object(contextTypeId(), macstub::cf::Counted::Yes) {}
  ~MacstubCGContext() override { CFRelease(space); }
  // Points into ownData or at the client's memory. Client memory is neither copied nor freed, so
  // it must stay valid for as long as the context draws.
  std::uint8_t* data = nullptr;
  // Must not be resized once data points into it, as that could move the bytes.
  std::vector<std::uint8_t> ownData;
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t bytesPerRow = 0;
  CGBitmapInfo layout = 0;
  CGColorSpaceRef space = nullptr;
};

namespace {

MacstubCGImage* imageArg(CGImageRef image, const char* function) {
  return macstub::cf::as<MacstubCGImage>(image, imageTypeId(), function);
}

// The layout every display image has: blue, green, red bytes with the
// alpha byte skipped, as 32-bit little-endian words.
constexpr CGBitmapInfo kOpaqueBgrx = kCGImageAlphaNoneSkipFirst | kCGBitmapByteOrder32Little;
constexpr CGBitmapInfo kRgbaPremultiplied = kCGImageAlphaPremultipliedLast | kCGBitmapByteOrder32Big;

// An opaque source replaces what is below it, so a same-size draw is a
// byte shuffle per row.
typedef std::uint32_t Words4 __attribute__((vector_size(16)));

// Four pixels read as little-endian words X R G B (high to low) become
// words FF B G R, which are the bytes R G B FF; plain shifts and masks, so
// every vector unit does it.
Words4 swapRedBlueOpaque(Words4 pixels) {
  // The bytes 10 20 30 xx (hex) load as the word xx302010; the masks and shifts turn it into
  // FF102030, stored as 30 20 10 FF.
  return ((pixels & 0xFFu) << 16) | (pixels & 0xFF00u) | ((pixels >> 16) & 0xFFu) | 0xFF000000u;
}

// Takes its bounds from the image alone, so the caller must have checked that the context has the
// same size and that both layouts are the expected ones. Row padding in the context is left
// untouched.
void drawOpaqueBgrxOverRgba(const MacstubCGImage& image, MacstubCGContext& context) {
  for (std::size_t y = 0; y < image.height; ++y) {
    const std::uint8_t* src = image.bytes.data() + y * image.bytesPerRow;
    std::uint8_t* dst = context.data + y * context.bytesPerRow;
    std::size_t x = 0;
    // A row of 6 pixels takes one step of four here and leaves two to the loop below, so nothing
    // past the row's last pixel is read or written.
    for (; x + 4 <= image.width; x += 4) {
      Words4 pixels;
      // Copied through memcpy because neither row has to be aligned to 16 bytes.
      std::memcpy(&pixels, src + 4 * x, 16);
      pixels = swapRedBlueOpaque(pixels);
      std::memcpy(dst + 4 * x, &pixels, 16);
    }
    for (; x < image.width; ++x) {
      dst[4 * x + 0] = src[4 * x + 2];
      dst[4 * x + 1] = src[4 * x + 1];
      dst[4 * x + 2] = src[4 * x + 0];
      dst[4 * x + 3] = 255;
    }
  }
}

// Colour matching between two spaces, on premultiplied values: a
// monotonic curve that keeps 0 and 255.
Premultiplied matched(Premultiplied p) {
  // The curve never raises a value (128 becomes 64), so colours stay no larger than their alpha,
  // as sourceOver expects.
  p.r = macstub::control::colorMatched(static_cast<std::uint8_t>(p.r));
  p.g = macstub::control::colorMatched(static_cast<std::uint8_t>(p.g));
  p.b = macstub::control::colorMatched(static_cast<std::uint8_t>(p.b));
  return p;
}

bool sameSpace(const MacstubCGImage& image, const MacstubCGContext& context) {
  return image.space->name == context.space->name;
}

// Walks the context's pixels and looks up the source pixel for each, so scaling up leaves no
// holes. The caller must rule out empty images and rectangles: the code divides by the rectangle's
// size and subtracts one from the image's.
void drawGeneral(const MacstubCGImage& image, MacstubCGContext& context, CGRect rect) {
  const bool matching = !sameSpace(image, context);
  const Layout srcLayout = layoutOf(image.layout, false);
  const Layout dstLayout = layoutOf(context.layout, true);
  const Offsets srcAt = offsetsOf(srcLayout);
  const Offsets dstAt = offsetsOf(dstLayout);
  const double height = static_cast<double>(context.height);
  for (std::size_t row = 0; row < context.height; ++row) {
    // Rows are stored top first while rect has y pointing up, so the row is flipped and its centre
    // taken: row 0 of a context 10 high lies at 9.5.
    const double yUp = height - static_cast<double>(row) - 0.5;
    // One edge is included and the other is not, so of two rectangles that share an edge just one
    // covers a pixel centred on it.
    if (yUp < rect.origin.y || yUp >= rect.origin.y + rect.size.height) continue;
    const double fromTop = (rect.origin.y + rect.size.height - yUp) / rect.size.height;
    // With rect from 0 to 10, a centre at 9.5 gives fromTop 0.05, and of 30 source rows that picks
    // row 1. A centre exactly on the lower edge gives 1.0, one past the last row, hence the clamp.
    const auto srcRow = std::min(image.height - 1, static_cast<std::size_t>(fromTop * static_cast<double>(image.height)));
    for (std::size_t col = 0; col < context.width; ++col) {
      const double x = static_cast<double>(col) + 0.5;
      if (x < rect.origin.x || x >= rect.origin.x + rect.size.width) continue;
      const double fromLeft = (x - rect.origin.x) / rect.size.width;
      const auto srcCol = std::min(image.width - 1, static_cast<std::size_t>(fromLeft * static_cast<double>(image.width)));
      Premultiplied s = readPixel(image.bytes.data() + srcRow * image.bytesPerRow + 4 * srcCol, srcLayout, srcAt);
      // Matching comes before compositing and touches the source alone, since the context's pixels
      // are already in its own space.
      if (matching) s = matched(s);
      std::uint8_t* d = context.data + row * context.bytesPerRow + 4 * col;
      writePixel(d, dstLayout, dstAt, sourceOver(s, readPixel(d, dstLayout, dstAt)));
    }
  }
}

}  // namespace

namespace macstub::images {

// Checks nothing: bytes must hold height rows of width * 4 bytes in a layout that layoutOf
// accepts, or later draws go wrong.
CGImageRef makeImage(std::size_t width, std::size_t height, CGBitmapInfo layout, std::vector<std::uint8_t> bytes) {
  auto* image = new MacstubCGImage;
  image->space = namedSpace(kMacstubDisplayColorSpace);
  image->width = width;
  image->height = height;
  image->bytesPerRow = width * 4;
  image->layout = layout;
  image->bytes = std::move(bytes);
  return image;
}

}  // namespace macstub::images

namespace macstub::control {

// Copies the bytes, so the caller keeps its own. A bytesPerRow of 0 means tightly packed rows; a
// larger stride needs bytes for the padding of the last row too. Straight alpha is accepted here,
// unlike for contexts.
CGImageRef createImage(std::size_t width, std::size_t height, CGBitmapInfo layout,
                       const std::vector<std::uint8_t>& bytes, std::size_t bytesPerRow, CFStringRef colorSpace) {
  if (bytesPerRow == 0) bytesPerRow = width * 4;
  if (!layoutOf(layout, false).valid || bytesPerRow < width * 4 || bytes.size() < bytesPerRow * height) {
    cf::abortWithMessage("control::createImage", "bytes do not match the size and layout");
  }
  auto* image = new MacstubCGImage;
  image->space = namedSpace(colorSpace);
  image->width = width;
  image->height = height;
  image->bytesPerRow = bytesPerRow;
  image->layout = layout;
  image->bytes = bytes;
  return image;
}

void failNextBitmapContextCreations(int count) {
  std::lock_guard lock(controls().mutex);
  // Replaces the number still armed instead of adding to it, so 0 disarms.
  controls().failContexts = count;
}

int drawImageCalls() { return drawCalls.load(); }

std::uint8_t colorMatched(std::uint8_t value) {
  return static_cast<std::uint8_t>(static_cast<unsigned>(value) * value / 255u);
}

}  // namespace macstub::control

extern "C" {

std::size_t CGImageGetWidth(CGImageRef image) { return imageArg(image, "CGImageGetWidth")->width; }
std::size_t CGImageGetHeight(CGImageRef image) { return imageArg(image, "CGImageGetHeight")->height; }
std::size_t CGImageGetBytesPerRow(CGImageRef image) { return imageArg(image, "CGImageGetBytesPerRow")->bytesPerRow; }
CGBitmapInfo CGImageGetBitmapInfo(CGImageRef image) { return imageArg(image, "CGImageGetBitmapInfo")->layout; }

CGImageRef CGImageRetain(CGImageRef image) {
  if (image != nullptr) CFRetain(image);
  return image;
}

void CGImageRelease(CGImageRef image) {
  if (image != nullptr) CFRelease(image);
}

CGColorSpaceRef CGColorSpaceCreateDeviceRGB(void) { return new MacstubCGColorSpace("DeviceRGB"); }

CGColorSpaceRef CGColorSpaceCreateWithName(CFStringRef name) { return name != nullptr ? namedSpace(name) : nullptr; }

CGColorSpaceRef CGImageGetColorSpace(CGImageRef image) { return imageArg(image, "CGImageGetColorSpace")->space; }

void CGColorSpaceRelease(CGColorSpaceRef space) {
  if (space != nullptr) CFRelease(space);
}

CGContextRef CGBitmapContextCreate(void* data, std::size_t width, std::size_t height, std::size_t bitsPerComponent,
                                   std::size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo bitmapInfo) {
  {
    std::lock_guard lock(controls().mutex);
    // Comes before the argument checks, so a call with bad arguments also uses up one armed
    // failure.
    if (controls().failContexts > 0) {
      --controls().failContexts;
      return nullptr;
    }
  }
  if (space == nullptr || bitsPerComponent != 8 || width == 0 || height == 0) return nullptr;
  if (!layoutOf(bitmapInfo, true).valid) return nullptr;
  if (bytesPerRow == 0) bytesPerRow = width * 4;
  if (bytesPerRow < width * 4) return nullptr;
  macstub::cf::as<MacstubCGColorSpace>(space, colorSpaceTypeId(), "CGBitmapContextCreate");
  auto* context = new MacstubCGContext;
  if (data == nullptr) {
    // Starts as zeros, which is fully transparent in the premultiplied layouts.
    context->ownData.assign(bytesPerRow * height, 0);
    data = context->ownData.data();
  }
  context->data = static_cast<std::uint8_t*>(data);
  context->width = width;
  context->height = height;
  context->bytesPerRow = bytesPerRow;
  context->layout = bitmapInfo;
  // Balanced by the release in the context's destructor, so the client may release its own
  // reference right after creation.
  context->space = static_cast<CGColorSpaceRef>(const_cast<void*>(CFRetain(space)));
  return context;
}

void CGContextDrawImage(CGContextRef context, CGRect rect, CGImageRef image) {
  auto* target = macstub::cf::as<MacstubCGContext>(context, contextTypeId(), "CGContextDrawImage");
  if (image == nullptr) return;
  const MacstubCGImage* source = imageArg(image, "CGContextDrawImage");
  // Counts each call with an image, including those that the next check ends without drawing.
  ++drawCalls;
  // Written as a negated comparison so that a NaN width or height is turned away as well.
  if (source->width == 0 || source->height == 0 || !(rect.size.width > 0) || !(rect.size.height > 0)) return;
  const bool sameSize = rect.origin.x == 0 && rect.origin.y == 0 &&
                        rect.size.width == static_cast<double>(target->width) &&
                        rect.size.height == static_cast<double>(target->height) && source->width == target->width &&
                        source->height == target->height;
  // Layout words are compared whole, so a context in default byte order takes the general route
  // although its bytes lie the same way. The pixels come out equal: an opaque source leaves
  // nothing of what is below it.
  if (sameSize && source->layout == kOpaqueBgrx && target->layout == kRgbaPremultiplied &&
      sameSpace(*source, *target)) {
    drawOpaqueBgrxOverRgba(*source, *target);
    return;
  }
  drawGeneral(*source, *target, rect);
}

void CGContextRelease(CGContextRef context) {
  if (context != nullptr) CFRelease(context);
}

}  // extern "C"
