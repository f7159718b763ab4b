#include "wayland/screen.h"

#include <algorithm>
#include <cmath>

#include "core/pixel_memory.h"

namespace kestrow::wayland {
namespace {

constexpr int kCaptureTimeoutMs = 5000;

bool turned(std::int32_t transform) {
  return transform == WL_OUTPUT_TRANSFORM_90 || transform == WL_OUTPUT_TRANSFORM_270 ||
         transform == WL_OUTPUT_TRANSFORM_FLIPPED_90 || transform == WL_OUTPUT_TRANSFORM_FLIPPED_270;
}

Monitor describe(const Output& o) {
  Monitor m;
  m.id = o.globalName;
  m.name = o.name;
  const std::int32_t pixelWidth = turned(o.transform) ? o.modeHeight : o.modeWidth;
  const std::int32_t pixelHeight = turned(o.transform) ? o.modeWidth : o.modeHeight;
  const double scale = std::max(1, o.scale);
  const double width = o.logicalKnown ? o.width : pixelWidth / scale;
  const double height = o.logicalKnown ? o.height : pixelHeight / scale;
  m.logicalBounds = {{double(o.x), double(o.y)}, {width, height}};
  m.scaleFactor = width > 0 ? pixelWidth / width : scale;
  m.physicalBounds = {{static_cast<std::int32_t>(std::lround(o.x * m.scaleFactor)),
                       static_cast<std::int32_t>(std::lround(o.y * m.scaleFactor))},
                      {pixelWidth, pixelHeight}};
  return m;
}

PhysicalRect intersect(const PhysicalRect& a, const PhysicalRect& b) {
  const std::int64_t left = std::max<std::int64_t>(a.origin.x, b.origin.x);
  const std::int64_t top = std::max<std::int64_t>(a.origin.y, b.origin.y);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{a.origin.x} + a.size.width,
                                                    std::int64_t{b.origin.x} + b.size.width);
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{a.origin.y} + a.size.height,
                                                     std::int64_t{b.origin.y} + b.size.height);
  if (right <= left || bottom <= top) return {};
  return {{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top)},
          {static_cast<std::int32_t>(right - left), static_cast<std::int32_t>(bottom - top)}};
}

}  // namespace

std::vector<Monitor> describeMonitors(const WaylandConnection& connection) {
  std::vector<Monitor> monitors;
  for (const auto& output : connection.outputs()) monitors.push_back(describe(*output));
  auto origin = std::find_if(monitors.begin(), monitors.end(), [](const Monitor& m) {
    return m.logicalBounds.origin.x == 0 && m.logicalBounds.origin.y == 0;
  });
  if (origin == monitors.end()) origin = monitors.begin();
  if (origin != monitors.end()) {
    origin->isPrimary = true;
    std::rotate(monitors.begin(), origin, origin + 1);
  }
  return monitors;
}

void convertXrgbRows(const std::uint8_t* src, std::size_t srcStride, bool yInverted, std::int32_t srcHeight,
                     std::int32_t fromX, std::int32_t fromY, std::int32_t width, std::int32_t height, Rgba* dst,
                     std::size_t dstStride) {
  for (std::int32_t row = 0; row < height; ++row) {
    const std::int32_t srcRow = yInverted ? srcHeight - 1 - (fromY + row) : fromY + row;
    const auto* in = reinterpret_cast<const std::uint32_t*>(src + static_cast<std::size_t>(srcRow) * srcStride) + fromX;
    Rgba* out = dst + static_cast<std::size_t>(row) * dstStride;
    for (std::int32_t x = 0; x < width; ++x) {
      const std::uint32_t p = in[x];
      out[x] = Rgba{static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p),
                    255};
    }
  }
}

WaylandScreenBackend::WaylandScreenBackend(WaylandConnection& connection) : connection_(connection) {}

Result<std::vector<Monitor>> WaylandScreenBackend::enumerateMonitors() {
  std::lock_guard lock(connection_.mutex());
  if (auto r = connection_.roundtrip(); !r) return std::move(r).error();
  return describeMonitors(connection_);
}

Result<Image> WaylandScreenBackend::captureRegion(PhysicalRect region) {
  if (!canCapture()) {
    return Error::unsupported("screen capture: the Wayland compositor \"" + connection_.displayName() +
                              "\" offers no screencopy (zwlr_screencopy_manager_v1)");
  }
  std::lock_guard lock(connection_.mutex());
  if (auto r = connection_.roundtrip(); !r) return std::move(r).error();
  Image image;
  image.width = region.size.width;
  image.height = region.size.height;
  const std::size_t count = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  const auto& outputs = connection_.outputs();
  // Parts off every output are opaque black; a region wholly on one output
  // gets every pixel from it, so its memory is not written first.
  bool whole = false;
  for (const auto& o : outputs) {
    if (intersect(describe(*o).physicalBounds, region) == region) whole = true;
  }
  image.pixels.reserve(count);
  if (whole) {
    pixel_memory::growUnwritten(image.pixels, count);
  } else {
    image.pixels.assign(count, Rgba{0, 0, 0, 255});
  }
  if (buffers_.size() < outputs.size()) buffers_.resize(outputs.size());
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const Output& o = *outputs[i];
    const Monitor m = describe(o);
    const PhysicalRect part = intersect(m.physicalBounds, region);
    if (isEmpty(part)) continue;
    // The part in the output's logical coordinates, widened to whole points.
    const double s = m.scaleFactor > 0 ? m.scaleFactor : 1.0;
    const auto localLeft = static_cast<std::int32_t>(std::floor((part.origin.x - m.physicalBounds.origin.x) / s));
    const auto localTop = static_cast<std::int32_t>(std::floor((part.origin.y - m.physicalBounds.origin.y) / s));
    const auto localRight = static_cast<std::int32_t>(
        std::ceil((part.origin.x + part.size.width - m.physicalBounds.origin.x) / s));
    const auto localBottom = static_cast<std::int32_t>(
        std::ceil((part.origin.y + part.size.height - m.physicalBounds.origin.y) / s));
    if (!buffers_[i]) buffers_[i] = std::make_unique<ShmBuffer>();
    auto copied = copyOutputRegion(connection_, *buffers_[i], o.output,
                                   {{localLeft, localTop}, {localRight - localLeft, localBottom - localTop}}, false,
                                   kCaptureTimeoutMs);
    if (!copied.ok()) return std::move(copied).error();
    // The copy's first pixel lies at this physical position.
    const auto copyX = static_cast<std::int32_t>(std::lround(m.physicalBounds.origin.x + localLeft * s));
    const auto copyY = static_cast<std::int32_t>(std::lround(m.physicalBounds.origin.y + localTop * s));
    const PhysicalRect got = intersect(part, {{copyX, copyY}, {copied->width, copied->height}});
    if (isEmpty(got)) continue;
    convertXrgbRows(copied->data, static_cast<std::size_t>(copied->stride), copied->yInverted, copied->height,
                    got.origin.x - copyX, got.origin.y - copyY, got.size.width, got.size.height,
                    image.pixels.data() + static_cast<std::size_t>(got.origin.y - region.origin.y) * image.width +
                        (got.origin.x - region.origin.x),
                    static_cast<std::size_t>(image.width));
  }
  return image;
}

}  // namespace kestrow::wayland
