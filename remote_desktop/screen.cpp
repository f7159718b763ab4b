#include "remote_desktop/screen.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kestrow::remote_desktop {
namespace {

static_assert(std::endian::native == std::endian::little, "the pixel words below are little-endian");

// The first frame of a stream comes 60-200 ms after connecting.
constexpr int kFirstFrameWaitMs = 1500;
constexpr int kStreamAttempts = 3;
// A started stream always holds a frame; this only bounds a failing one.
constexpr int kFrameWaitMs = 1000;

}  // namespace

void copyFrameIntoImage(const FrameView& frame, PhysicalPoint frameOrigin, PhysicalRect region, Image& image) {
  const std::int32_t left = std::max(region.origin.x, frameOrigin.x);
  const std::int32_t top = std::max(region.origin.y, frameOrigin.y);
  const std::int32_t right = std::min(region.origin.x + region.size.width, frameOrigin.x + frame.width);
  const std::int32_t bottom = std::min(region.origin.y + region.size.height, frameOrigin.y + frame.height);
  if (left >= right || top >= bottom) return;
  const bool bgr = frame.format == FrameFormat::BGRx || frame.format == FrameFormat::BGRA;
  const bool alpha = frame.format == FrameFormat::BGRA || frame.format == FrameFormat::RGBA;
  const std::size_t count = static_cast<std::size_t>(right - left);
  for (std::int32_t y = top; y < bottom; ++y) {
    const std::uint8_t* source = frame.pixels + static_cast<std::size_t>(y - frameOrigin.y) * frame.stride +
                                 static_cast<std::size_t>(left - frameOrigin.x) * 4;
    Rgba* target = image.pixels.data() + static_cast<std::size_t>(y - region.origin.y) * image.width +
                   (left - region.origin.x);
    auto* out = reinterpret_cast<std::uint8_t*>(target);
    if (!bgr && alpha) {
      std::memcpy(out, source, count * 4);
    } else if (bgr) {
      // Whole pixels as little-endian words: B G R x -> R G B A is a byte
      // swap and a shift; plain loops of words the compiler vectorises.
      const std::uint32_t opaque = alpha ? 0 : 0xff000000u;
      for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t v;
        std::memcpy(&v, source + i * 4, 4);
        const std::uint32_t rgb = __builtin_bswap32(v) >> 8;
        const std::uint32_t a = alpha ? (v & 0xff000000u) : opaque;
        const std::uint32_t word = rgb | a;
        std::memcpy(out + i * 4, &word, 4);
      }
    } else {
      for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t v;
        std::memcpy(&v, source + i * 4, 4);
        const std::uint32_t word = v | 0xff000000u;
        std::memcpy(out + i * 4, &word, 4);
      }
    }
  }
}

FrameSources::FrameSources(const std::vector<MonitorStream>& streams, OpenRemote openRemote)
    : monitors_(streams), openRemote_(std::move(openRemote)) {
  streams_.resize(monitors_.size());
}

Result<PipeWireStream*> FrameSources::stream(std::size_t index) {
  std::lock_guard lock(mutex_);
  if (streams_[index]) return streams_[index].get();
  // The compositor records a frame when a reader joins and then only when
  // the screen changes; on a busy machine that first frame can go before the
  // reader's buffers are ready, and an idle screen sends no other; and a
  // reader the session manager did not link gets nothing. A reader that got
  // no frame is linked by hand, then joins again.
  Error last = Error::captureFailed("no frame");
  for (int attempt = 0; attempt < kStreamAttempts; ++attempt) {
    int remote = -1;
    if (openRemote_) {
      auto opened = openRemote_();
      if (!opened) return opened.error();
      remote = *opened;
    }
    auto connected = PipeWireStream::connect(monitors_[index].pipewireNode, remote);
    if (!connected) return connected.error();
    auto first = connected.value()->readNewest([](const FrameView&) {}, kFirstFrameWaitMs);
    // Not linked by the session manager (seen now and then on a loaded
    // machine): linked here instead.
    if (!first && connected.value()->linkDirectly()) {
      first = connected.value()->readNewest([](const FrameView&) {}, kFirstFrameWaitMs);
    }
    if (first) {
      streams_[index] = std::move(connected).value();
      return streams_[index].get();
    }
    last = first.error();
  }
  return last;
}

RemoteDesktopScreenBackend::RemoteDesktopScreenBackend(DesktopSession& session) : session_(session) {}

Result<std::vector<Monitor>> RemoteDesktopScreenBackend::enumerateMonitors() {
  auto state = session_.readDisplayState();
  if (!state) return state.error();
  auto sources = session_.captureFrames();
  if (!sources) return sources.error();
  FrameSources& frames = **sources;
  std::vector<Monitor> monitors;
  for (const GnomeMonitor& g : state->monitors) {
    Monitor m;
    // Ids follow the session's streams (1 for the first), so a monitor
    // stream can be asked for by the id listed here.
    for (std::size_t i = 0; i < frames.count(); ++i) {
      if (frames.monitor(i).monitor.connector == g.connector) m.id = static_cast<std::uint32_t>(i + 1);
    }
    m.name = g.displayName;
    m.isPrimary = g.isPrimary;
    m.logicalBounds = g.logicalBounds;
    m.physicalBounds = g.physicalBounds;
    m.scaleFactor = g.scale;
    monitors.push_back(std::move(m));
  }
  return monitors;
}

Result<Image> RemoteDesktopScreenBackend::captureRegion(PhysicalRect region) {
  auto sources = session_.captureFrames();
  if (!sources) return sources.error();
  FrameSources& frames = **sources;
  Image image;
  image.width = region.size.width;
  image.height = region.size.height;
  const std::size_t count = static_cast<std::size_t>(region.size.width) * region.size.height;
  bool insideOne = false;
  for (std::size_t i = 0; i < frames.count(); ++i) {
    const PhysicalRect& b = frames.monitor(i).monitor.physicalBounds;
    insideOne = insideOne || (region.origin.x >= b.origin.x && region.origin.y >= b.origin.y &&
                              region.origin.x + region.size.width <= b.origin.x + b.size.width &&
                              region.origin.y + region.size.height <= b.origin.y + b.size.height);
  }
  // Parts of the region off every monitor stay transparent black; a region
  // inside one monitor is written whole by the copy.
  if (insideOne) {
    pixel_memory::growUnwritten(image.pixels, count);
  } else {
    image.pixels.assign(count, Rgba{});
  }
  for (std::size_t i = 0; i < frames.count(); ++i) {
    const PhysicalRect& bounds = frames.monitor(i).monitor.physicalBounds;
    const bool overlaps = region.origin.x < bounds.origin.x + bounds.size.width &&
                          bounds.origin.x < region.origin.x + region.size.width &&
                          region.origin.y < bounds.origin.y + bounds.size.height &&
                          bounds.origin.y < region.origin.y + region.size.height;
    if (!overlaps) continue;
    auto stream = frames.stream(i);
    if (!stream) return stream.error();
    auto read = (*stream)->readNewest(
        [&](const FrameView& frame) { copyFrameIntoImage(frame, bounds.origin, region, image); }, kFrameWaitMs);
    if (!read) return read.error();
  }
  return image;
}

}  // namespace kestrow::remote_desktop
