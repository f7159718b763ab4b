#include "linux/screen_capture.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "linux/x11_connection.h"

// X headers after the core ones: their macros clash with core names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace kestrow::linux {
namespace {

// The root's size changes only with RandR reconfigurations; asking for it at
// every capture would double the cost of small ones (one more round trip),
// so it is re-read when older than this, or at once when a read fails.
constexpr auto kRootSizeLifetime = std::chrono::milliseconds(250);

// Larger regions than this are refused rather than allocated: one such image
// would already be 1 GiB of RGBA.
constexpr std::int64_t kMaxCapturePixels = std::int64_t{1} << 28;

// A segment attached to the server, grown on demand and kept for later
// captures: attaching costs two round trips and a page-table setup.
struct SharedSegment {
  XShmSegmentInfo info{};
  std::size_t capacity = 0;
  bool attached = false;
};

}  // namespace

struct RootCapturer::State {
  Display* display = nullptr;
  Window root = 0;
  Visual* visual = nullptr;
  int depth = 0;
  std::int32_t rootWidth = 0;
  std::int32_t rootHeight = 0;
  bool shmUsable = false;  // the server offers MIT-SHM and attaching worked
  bool shmTried = false;
  SharedSegment segment;
  std::chrono::steady_clock::time_point rootSizeRead{};  // epoch: never read
  bool retrying = false;
};

RootCapturer::RootCapturer(X11Connection& connection, CapturePath path)
    : connection_(connection), state_(std::make_unique<State>()) {
  State& s = *state_;
  if (path == CapturePath::GetImage) s.shmTried = true;  // shmUsable stays false
  s.display = connection.display();
  int screen = DefaultScreen(s.display);
  s.root = RootWindow(s.display, screen);
  s.visual = DefaultVisual(s.display, screen);
  s.depth = DefaultDepth(s.display, screen);
}

RootCapturer::~RootCapturer() {
  State& s = *state_;
  if (s.segment.attached && !connection_.lost()) {
    XShmDetach(s.display, &s.segment.info);
    XSync(s.display, False);
  }
  if (s.segment.info.shmaddr != nullptr) shmdt(s.segment.info.shmaddr);
}

bool RootCapturer::usesSharedMemory() const noexcept { return state_->shmUsable; }

namespace {

// The server's root size can change (RandR); it is read per capture, which is
// one cheap round trip next to the image transfer.
bool readRootSize(Display* display, Window root, std::int32_t& width, std::int32_t& height) {
  Window rootReturn = 0;
  int x = 0;
  int y = 0;
  unsigned int w = 0;
  unsigned int h = 0;
  unsigned int border = 0;
  unsigned int depth = 0;
  if (XGetGeometry(display, root, &rootReturn, &x, &y, &w, &h, &border, &depth) == 0) return false;
  width = static_cast<std::int32_t>(w);
  height = static_cast<std::int32_t>(h);
  return true;
}

PixelLayout layoutOf(const XImage& image) {
  PixelLayout layout;
  layout.bitsPerPixel = image.bits_per_pixel;
  layout.redMask = static_cast<std::uint32_t>(image.red_mask);
  layout.greenMask = static_cast<std::uint32_t>(image.green_mask);
  layout.blueMask = static_cast<std::uint32_t>(image.blue_mask);
  layout.msbFirst = image.byte_order == MSBFirst;
  return layout;
}

// Destination of converted rows: an RGBA image or a BGRA byte buffer.
struct RgbaSink {
  Image* image;
  void fillBlack() {
    std::fill(image->pixels.begin(), image->pixels.end(), Rgba{0, 0, 0, 255});
  }
  void row(const PixelLayout& layout, const std::uint8_t* src, std::int32_t x, std::int32_t y, std::int32_t count) {
    convertRowToRgba(layout, src, static_cast<std::size_t>(count),
                     image->pixels.data() + static_cast<std::size_t>(y) * image->width + x);
  }
};

struct BgraSink {
  std::uint8_t* bytes;
  std::int32_t width;
  std::int32_t height;
  void fillBlack() {
    const std::size_t n = static_cast<std::size_t>(width) * height;
    for (std::size_t i = 0; i < n; ++i) {
      bytes[i * 4] = 0;
      bytes[i * 4 + 1] = 0;
      bytes[i * 4 + 2] = 0;
      bytes[i * 4 + 3] = 255;
    }
  }
  void row(const PixelLayout& layout, const std::uint8_t* src, std::int32_t x, std::int32_t y, std::int32_t count) {
    convertRowToBgra(layout, src, static_cast<std::size_t>(count),
                     bytes + (static_cast<std::size_t>(y) * width + x) * 4);
  }
};

}  // namespace

template <typename Sink>
Result<void> RootCapturer::captureInto(PhysicalRect region, Sink& sink) {
  if (auto alive = connection_.ensureAlive(); !alive) return alive;
  State& s = *state_;
  if (s.visual->c_class != TrueColor && s.visual->c_class != DirectColor) {
    return Error::captureFailed("unsupported X visual: only TrueColor and DirectColor screens can be captured");
  }
  const auto now = std::chrono::steady_clock::now();
  if (now - s.rootSizeRead > kRootSizeLifetime) {
    if (!readRootSize(s.display, s.root, s.rootWidth, s.rootHeight)) {
      if (auto alive = connection_.ensureAlive(); !alive) return alive;
      return Error::captureFailed("cannot read the size of the root window");
    }
    s.rootSizeRead = now;
  }
  const std::optional<PhysicalRect> onRoot = clipToRoot(region, s.rootWidth, s.rootHeight);
  const bool whole = onRoot && *onRoot == region;
  if (!whole) sink.fillBlack();
  if (!onRoot) return {};

  const PhysicalRect part = *onRoot;
  const unsigned int w = static_cast<unsigned int>(part.size.width);
  const unsigned int h = static_cast<unsigned int>(part.size.height);
  const std::int32_t dx = part.origin.x - region.origin.x;
  const std::int32_t dy = part.origin.y - region.origin.y;

  if (!s.shmTried) {
    s.shmTried = true;
    s.shmUsable = XShmQueryExtension(s.display) != 0;
  }
  XImage* image = nullptr;
  bool shared = false;
  if (s.shmUsable) {
    image = XShmCreateImage(s.display, s.visual, static_cast<unsigned int>(s.depth), ZPixmap, nullptr,
                            &s.segment.info, w, h);
    if (image != nullptr) {
      const std::size_t needed = static_cast<std::size_t>(image->bytes_per_line) * h;
      if (needed > s.segment.capacity) {
        // Grow: the old segment goes, a new one of at least the root's size.
        if (s.segment.attached) {
          XShmDetach(s.display, &s.segment.info);
          s.segment.attached = false;
        }
        if (s.segment.info.shmaddr != nullptr) shmdt(s.segment.info.shmaddr);
        s.segment.info = XShmSegmentInfo{};
        s.segment.capacity = 0;
        const std::size_t rootBytes =
            static_cast<std::size_t>(s.rootWidth) * static_cast<std::size_t>(s.rootHeight) * 4;
        const std::size_t size = std::max(needed, rootBytes);
        int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        void* address = id >= 0 ? shmat(id, nullptr, 0) : reinterpret_cast<void*>(-1);
        if (address != reinterpret_cast<void*>(-1)) {
          s.segment.info.shmid = id;
          s.segment.info.shmaddr = static_cast<char*>(address);
          s.segment.info.readOnly = False;
          Result<void> attach = connection_.checked("XShmAttach", [&] { XShmAttach(s.display, &s.segment.info); });
          // Marked for removal at once: it goes when both sides detach, also
          // when this process or the server dies.
          shmctl(id, IPC_RMID, nullptr);
          if (attach) {
            s.segment.attached = true;
            s.segment.capacity = size;
          }
        } else if (id >= 0) {
          shmctl(id, IPC_RMID, nullptr);
        }
        if (!s.segment.attached) {
          // A remote or restricted client: XGetImage from now on.
          if (s.segment.info.shmaddr != nullptr) shmdt(s.segment.info.shmaddr);
          s.segment.info = XShmSegmentInfo{};
          s.shmUsable = false;
        }
      }
      if (s.segment.attached) {
        image->data = s.segment.info.shmaddr;
        if (XShmGetImage(s.display, s.root, image, part.origin.x, part.origin.y, AllPlanes) != 0) {
          shared = true;
        }
      }
      if (!shared) {
        image->data = nullptr;
        XDestroyImage(image);
        image = nullptr;
      }
    }
  }
  if (image == nullptr) {
    image = XGetImage(s.display, s.root, part.origin.x, part.origin.y, w, h, AllPlanes, ZPixmap);
    if (image == nullptr) {
      if (auto alive = connection_.ensureAlive(); !alive) return alive;
      if (!s.retrying) {
        // The root may have shrunk since its size was read: read it again
        // and start over, once.
        s.retrying = true;
        s.rootSizeRead = {};
        Result<void> again = captureInto(region, sink);
        s.retrying = false;
        return again;
      }
      return Error::captureFailed("XGetImage");
    }
  }
  const PixelLayout layout = layoutOf(*image);
  Result<void> checked = checkPixelLayout(layout);
  if (checked) {
    for (unsigned int row = 0; row < h; ++row) {
      const auto* src = reinterpret_cast<const std::uint8_t*>(image->data) +
                        static_cast<std::size_t>(row) * static_cast<std::size_t>(image->bytes_per_line);
      sink.row(layout, src, dx, dy + static_cast<std::int32_t>(row), part.size.width);
    }
  }
  if (shared) image->data = nullptr;  // the segment is ours, not the image's
  XDestroyImage(image);
  return checked;
}

Result<Image> RootCapturer::capture(PhysicalRect region) {
  if (isEmpty(region)) return Error::invalidArgument("capture region must have positive size");
  if (std::int64_t{region.size.width} * region.size.height > kMaxCapturePixels) {
    return Error::captureFailed("region of " + std::to_string(region.size.width) + "x" +
                                std::to_string(region.size.height) + " pixels is too large");
  }
  Image image;
  image.width = region.size.width;
  image.height = region.size.height;
  image.pixels.resize(static_cast<std::size_t>(region.size.width) * static_cast<std::size_t>(region.size.height));
  RgbaSink sink{&image};
  if (Result<void> done = captureInto(region, sink); !done) return std::move(done).error();
  return image;
}

Result<void> RootCapturer::captureBgra(PhysicalRect region, std::uint8_t* bgra) {
  if (isEmpty(region)) return Error::invalidArgument("capture region must have positive size");
  BgraSink sink{bgra, region.size.width, region.size.height};
  return captureInto(region, sink);
}

}  // namespace kestrow::linux
