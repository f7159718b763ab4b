// Screen capture: a whole display, or any region of the composited screen,
// drawn into RGBA bytes. Both capture functions are looked up by name at
// every call: newer systems no longer provide them. Screen Recording access
// is asked first: without it the system does not fail a capture but hands
// back a blank or partial image, which must not pass for the screen.
#include <limits>

#include "mac/screen.h"
#include "mac/shareable_content.h"

namespace kestrow::mac {
namespace {

using DisplayCreateImageFunction = CGImageRef (*)(CGDirectDisplayID);
using WindowListCreateImageFunction = CGImageRef (*)(CGRect, CGWindowListOption, CGWindowID, CGWindowImageOption);

constexpr CGBitmapInfo kRgbaBytes = kCGImageAlphaPremultipliedLast | kCGBitmapByteOrder32Big;  // 0x4001

Result<Image> convertAndRelease(CGImageRef image) {
  Result<Image> converted = cgImageToImage(image);
  CGImageRelease(image);
  return converted;
}

Result<Image> captureWholeDisplay(CGDirectDisplayID display) {
  auto create = reinterpret_cast<DisplayCreateImageFunction>(lookupPlatformFunction("CGDisplayCreateImage"));
  if (create == nullptr) {
    return Error::unsupported(
        "CGDisplayCreateImage is unavailable in this macOS SDK/runtime; ScreenCaptureKit support is required");
  }
  CGImageRef image = create(display);
  if (image != nullptr) return convertAndRelease(image);
  return Error::captureFailed("CGDisplayCreateImage");
}

Result<Image> captureComposited(const std::vector<DisplayEntry>& displays, const PhysicalRect& region) {
  const double scale = regionScale(displays, region, displayScaleFactor(CGMainDisplayID()));
  auto create = reinterpret_cast<WindowListCreateImageFunction>(lookupPlatformFunction("CGWindowListCreateImage"));
  if (create == nullptr) {
    return Error::unsupported(
        "CGWindowListCreateImage is unavailable in this macOS SDK/runtime; ScreenCaptureKit support is required");
  }
  const LogicalRect points = regionInPoints(region, scale);
  const CGRect rect = CGRectMake(points.origin.x, points.origin.y, points.size.width, points.size.height);
  CGImageRef image = create(rect, kCGWindowListOptionOnScreenOnly, kCGNullWindowID, kCGWindowImageBestResolution);
  if (image != nullptr) return convertAndRelease(image);
  return Error::captureFailed("CGWindowListCreateImage");
}

}  // namespace

Result<Image> MacScreenBackend::captureRegion(PhysicalRect region) {
  const std::vector<DisplayEntry> displays = enumerate();
  const std::optional<std::uint32_t> whole = displayCoveredExactly(displays, region);
  if (!screenCaptureAccess()) {
    return Error::permissionDenied(whole ? "Screen Recording (per-display capture)" : "Screen Recording");
  }
  if (whole) return captureWholeDisplay(*whole);
  return captureComposited(displays, region);
}

Result<Image> cgImageToImage(CGImageRef image) {
  const std::size_t width = CGImageGetWidth(image);
  const std::size_t height = CGImageGetHeight(image);
  if (width == 0 || height == 0) return Error::captureFailed("captured image is empty");
  // Image sizes are 32-bit and its storage is one allocation: refuse what
  // cannot be described or addressed instead of wrapping around.
  constexpr std::size_t kMaxSide = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
  if (width > kMaxSide || height > kMaxSide || width > std::numeric_limits<std::size_t>::max() / 4 / height) {
    return Error::captureFailed("captured image is too large");
  }

  Image result;
  result.width = static_cast<std::int32_t>(width);
  result.height = static_cast<std::int32_t>(height);
  // Filled row by row from one black row: each row is a block copy, which
  // is several times faster than storing the pixels one by one.
  const std::vector<Rgba> blackRow(width, Rgba{0, 0, 0, 255});
  result.pixels.reserve(width * height);
  for (std::size_t row = 0; row < height; ++row) {
    result.pixels.insert(result.pixels.end(), blackRow.begin(), blackRow.end());
  }

  // Drawn in the image's own colour space, so that no colour matching
  // happens: the values are the framebuffer's, as stream frames carry them
  // (sRGB only for an image without one).
  CGColorSpaceRef own = CGImageGetColorSpace(image);
  CGColorSpaceRef srgb = own == nullptr ? CGColorSpaceCreateWithName(kCGColorSpaceSRGB) : nullptr;
  CGContextRef context =
      CGBitmapContextCreate(result.pixels.data(), width, height, 8, width * 4, own != nullptr ? own : srgb, kRgbaBytes);
  CGColorSpaceRelease(srgb);
  if (context == nullptr) return Error::captureFailed("CGBitmapContextCreate failed");
  CGContextDrawImage(context, CGRectMake(0, 0, static_cast<double>(width), static_cast<double>(height)), image);
  CGContextRelease(context);
  return result;
}

}  // namespace kestrow::mac
