#include "x11/screen_capture.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "x11/display_geometry.h"
#include "x11/x11_connection.h"

// X headers after the core ones: their macros clash with core names.
// Xlibint.h and shmproto.h are Xlib's own interface for extension requests
// (libXext is built on them); they let the MIT-SHM read be sent, and waited
// for, in two steps.
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/shmproto.h>
#include <X11/Xlib-xcb.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
// Xlibint.h's own min and max would shadow the standard ones.
#undef min
#undef max
#include "x11/x11_library.h"

namespace kestrow::x11 {
namespace {

// The root's size changes only with RandR reconfigurations; asking for it at
// every capture would double the cost of small ones (one more round trip),
// so it is re-read when older than this, or at once when a read fails.
constexpr auto kRootSizeLifetime = std::chrono::milliseconds(250);

// A segment attached to the server, grown on demand and kept for later
// captures: attaching costs two round trips and a page-table setup.
struct SharedSegment {
  XShmSegmentInfo info{};  // shmid is -1 for a passed memfd
  std::size_t capacity = 0;
  bool attached = false;
  SharedMemory kind = SharedMemory::Off;
};

// Pixels of the pattern the server copies out of a SysV segment to show that
// it attached ours: random, so no other segment holds them by chance.
constexpr unsigned int kProofPixels = 32;

// Regions of more than this many bytes are read in bands of about this size.
constexpr std::size_t kBandBytes = std::size_t{1} << 20;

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
  bool fdPassing = false;  // MIT-SHM 1.2 over a local socket, and not refused yet
  bool sysVAllowed = true; // not refused yet; proved once per connection
  bool sysVProved = false;
  SharedSegment segment;
  int shmOpcode = 0;        // major opcode of MIT-SHM on this server
  PixelLayout shmLayout;    // ZPixmap images of the root's depth, as the server writes them
  int shmScanlinePad = 32;  // bits each row is padded to
  std::chrono::steady_clock::time_point rootSizeRead{};  // epoch: never read
  bool retrying = false;
};

RootCapturer::RootCapturer(X11Connection& connection, CapturePath path)
    : connection_(connection), path_(path), state_(std::make_unique<State>()) {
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
  const bool attached = s.segment.attached;
  releaseSegment();
  if (attached && !connection_.lost()) XSync(s.display, False);
}

bool RootCapturer::usesSharedMemory() const noexcept { return state_->shmUsable; }

SharedMemory RootCapturer::sharedMemory() const noexcept {
  return state_->shmUsable && state_->segment.attached ? state_->segment.kind : SharedMemory::Off;
}

namespace {

PixelLayout layoutOf(const XImage& image) {
  PixelLayout layout;
  layout.bitsPerPixel = image.bits_per_pixel;
  layout.redMask = static_cast<std::uint32_t>(image.red_mask);
  layout.greenMask = static_cast<std::uint32_t>(image.green_mask);
  layout.blueMask = static_cast<std::uint32_t>(image.blue_mask);
  layout.msbFirst = image.byte_order == MSBFirst;
  return layout;
}

// What the server's ZPixmap images of the root's depth look like, from the
// connection's setup data (no round trip); false when the depth has no format.
bool zPixmapLayout(Display* display, const Visual* visual, int depth, PixelLayout& layout, int& scanlinePad) {
  int count = 0;
  XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
  if (formats == nullptr) return false;
  bool found = false;
  for (int i = 0; i < count; ++i) {
    if (formats[i].depth != depth) continue;
    layout.bitsPerPixel = formats[i].bits_per_pixel;
    scanlinePad = formats[i].scanline_pad;
    found = scanlinePad > 0 && scanlinePad % 8 == 0;
    break;
  }
  XFree(formats);
  layout.redMask = static_cast<std::uint32_t>(visual->red_mask);
  layout.greenMask = static_cast<std::uint32_t>(visual->green_mask);
  layout.blueMask = static_cast<std::uint32_t>(visual->blue_mask);
  layout.msbFirst = ImageByteOrder(display) == MSBFirst;
  return found;
}

// Descriptors travel only over a local socket, and the server takes them
// from MIT-SHM 1.2 on. (Sending one over TCP would break the connection.)
bool takesPassedFds(Display* display) {
  int major = 0;
  int minor = 0;
  Bool pixmaps = False;
  if (XShmQueryVersion(display, &major, &minor, &pixmaps) == 0) return false;
  if (major < 1 || (major == 1 && minor < 2)) return false;
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(ConnectionNumber(display), reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
  return address.ss_family == AF_UNIX;
}

std::size_t bytesPerLine(const PixelLayout& layout, int scanlinePad, unsigned int width) {
  const std::size_t pad = static_cast<std::size_t>(scanlinePad);
  const std::size_t bits = static_cast<std::size_t>(width) * static_cast<std::size_t>(layout.bitsPerPixel);
  return (bits + pad - 1) / pad * (pad / 8);
}

// MIT-SHM GetImage in two halves, so that the caller can work while the
// server copies. Nothing else may be sent on the display in between: the
// reply awaited is that of the last request.
void sendShmGetImage(Display* dpy, int opcode, Window root, const PhysicalRect& part, ShmSeg segment,
                     std::size_t offset) {
  LockDisplay(dpy);
  xShmGetImageReq* req = nullptr;
  GetReq(ShmGetImage, req);
  req->reqType = static_cast<CARD8>(opcode);
  req->shmReqType = X_ShmGetImage;
  req->drawable = static_cast<CARD32>(root);
  // The part lies on the root, whose coordinates are 16-bit in the protocol.
  req->x = static_cast<INT16>(part.origin.x);
  req->y = static_cast<INT16>(part.origin.y);
  req->width = static_cast<CARD16>(part.size.width);
  req->height = static_cast<CARD16>(part.size.height);
  req->planeMask = static_cast<CARD32>(AllPlanes);
  req->format = ZPixmap;
  req->shmseg = static_cast<CARD32>(segment);
  req->offset = static_cast<CARD32>(offset);
  UnlockDisplay(dpy);
  XFlush(dpy);
}

// The number of bytes the server wrote, or nothing when it refused.
std::optional<std::size_t> awaitShmGetImage(Display* dpy) {
  xShmGetImageReply reply{};
  LockDisplay(dpy);
  const Status ok = _XReply(dpy, reinterpret_cast<xReply*>(&reply), 0, xFalse);
  UnlockDisplay(dpy);
  SyncHandle();
  if (ok == 0) return std::nullopt;
  return static_cast<std::size_t>(reply.size);
}

// Destination of converted rows: an RGBA image or a BGRA byte buffer.
// prepare() runs while the server is copying, so whatever it costs (the
// allocation above all) is hidden behind that copy. take() gets the rows
// band by band, top to bottom, and converts them straight from the
// capturer's memory (the segment or an XImage's buffer) into place.
struct RgbaSink {
  Image* image;
  Stores stores = Stores::Cached;
  std::size_t count() const {
    return static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height);
  }
  // A region that lies wholly on the root gets every pixel from take(), so
  // its memory is not written before (zeroing a full screen first costs
  // about as much as the server's copy); any other starts opaque black and
  // gets the rows it has.
  void prepare(bool whole) {
    PixelVector& pixels = image->pixels;
    const std::size_t n = count();
    pixels.reserve(n);
    if (whole) {
      pixel_memory::growUnwritten(pixels, n);
    } else {
      pixels.assign(n, Rgba{0, 0, 0, 255});
    }
    // An image that does not fit in the caches is written past them: its
    // first rows would be evicted by the last ones anyway, and ordinary
    // stores would read every line of it from memory before writing it.
    stores = n * sizeof(Rgba) >= kStreamingImageBytes ? Stores::PastCaches : Stores::Cached;
  }
  void take(const PixelLayout& layout, const std::uint8_t* src, std::size_t srcStride, std::int32_t x, std::int32_t y,
            std::int32_t width, std::int32_t height) {
    const auto stride = static_cast<std::size_t>(image->width);
    convertRowsToRgba(layout, src, srcStride, static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                      image->pixels.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x), stride,
                      stores);
  }
  static constexpr std::size_t kStreamingImageBytes = std::size_t{2} << 20;
};

struct BgraSink {
  std::uint8_t* bytes;
  std::int32_t width;
  std::int32_t height;
  void prepare(bool whole) {
    if (!whole) fillBlack();
  }
  void fillBlack() {
    const std::size_t n = static_cast<std::size_t>(width) * height;
    for (std::size_t i = 0; i < n; ++i) {
      bytes[i * 4] = 0;
      bytes[i * 4 + 1] = 0;
      bytes[i * 4 + 2] = 0;
      bytes[i * 4 + 3] = 255;
    }
  }
  void take(const PixelLayout& layout, const std::uint8_t* src, std::size_t srcStride, std::int32_t x, std::int32_t y,
            std::int32_t w, std::int32_t h) {
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    convertRowsToBgra(layout, src, srcStride, static_cast<std::size_t>(w), static_cast<std::size_t>(h),
                      bytes + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4, stride);
  }
};

}  // namespace

void RootCapturer::releaseSegment() {
  State& s = *state_;
  SharedSegment& segment = s.segment;
  if (segment.attached && !connection_.lost()) XShmDetach(s.display, &segment.info);
  if (segment.info.shmaddr != nullptr) {
    if (segment.kind == SharedMemory::PassedFd) {
      munmap(segment.info.shmaddr, segment.capacity);
    } else {
      shmdt(segment.info.shmaddr);
    }
  }
  segment = SharedSegment{};
}

bool RootCapturer::attachPassedFd(std::size_t size) {
  State& s = *state_;
  const int fd = memfd_create("kestrow-capture", MFD_CLOEXEC);
  if (fd < 0) return false;
  void* address = ftruncate(fd, static_cast<off_t>(size)) == 0
                      ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                      : MAP_FAILED;
  if (address == MAP_FAILED) {
    close(fd);
    return false;
  }
  xcb_connection_t* xcb = XGetXCBConnection(s.display);
  const xcb_shm_seg_t seg = xcb_generate_id(xcb);
  // XCB sends the descriptor with the request and closes our copy.
  xcb_generic_error_t* error = xcb_request_check(xcb, xcb_shm_attach_fd_checked(xcb, seg, fd, 0));
  if (error != nullptr || xcb_connection_has_error(xcb) != 0) {
    free(error);
    munmap(address, size);
    return false;
  }
  s.segment.info.shmid = -1;
  s.segment.info.shmseg = seg;
  s.segment.info.shmaddr = static_cast<char*>(address);
  s.segment.info.readOnly = False;
  s.segment.capacity = size;
  s.segment.kind = SharedMemory::PassedFd;
  s.segment.attached = true;
  return true;
}

bool RootCapturer::attachSysV(std::size_t size) {
  State& s = *state_;
  const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* address = shmat(id, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  s.segment.info.shmid = id;
  s.segment.info.shmaddr = static_cast<char*>(address);
  s.segment.info.readOnly = False;
  s.segment.capacity = size;
  s.segment.kind = SharedMemory::SysV;
  Result<void> attach = connection_.checked("XShmAttach", [&] { XShmAttach(s.display, &s.segment.info); });
  // Marked for removal at once, both sides attached: it goes when both
  // detach, also when this process or the server dies.
  shmctl(id, IPC_RMID, nullptr);
  s.segment.attached = attach.ok();
  if (!s.segment.attached) {
    releaseSegment();
    return false;
  }
  if (!s.sysVProved && !serverSeesSegment()) {
    // The server attached some other segment of that id (or none we can
    // read back); nothing has written to it. XGetImage from now on.
    releaseSegment();
    s.sysVAllowed = false;
    return false;
  }
  s.sysVProved = true;
  return true;
}

// Writes a random pattern into our segment, has the server copy it into a
// pixmap of its own with ShmPutImage (which only reads the segment), and
// reads the pixmap back over the protocol: the pattern comes back only if
// the server's attachment is our memory.
bool RootCapturer::serverSeesSegment() {
  State& s = *state_;
  const std::size_t stride = bytesPerLine(s.shmLayout, s.shmScanlinePad, kProofPixels);
  if (stride > s.segment.capacity) return false;
  std::size_t filled = 0;
  while (filled < stride) {
    const ssize_t got = getrandom(s.segment.info.shmaddr + filled, stride - filled, 0);
    if (got <= 0) return false;
    filled += static_cast<std::size_t>(got);
  }
  XImage* pattern = XShmCreateImage(s.display, s.visual, static_cast<unsigned int>(s.depth), ZPixmap,
                                    s.segment.info.shmaddr, &s.segment.info, kProofPixels, 1);
  if (pattern == nullptr) return false;
  XImage* copy = nullptr;
  Pixmap pixmap = 0;
  GC gc = nullptr;
  Result<void> done = connection_.checked("XShmPutImage", [&] {
    pixmap = XCreatePixmap(s.display, s.root, kProofPixels, 1, static_cast<unsigned int>(s.depth));
    gc = XCreateGC(s.display, pixmap, 0, nullptr);
    XShmPutImage(s.display, pixmap, gc, pattern, 0, 0, 0, 0, kProofPixels, 1, False);
    copy = XGetImage(s.display, pixmap, 0, 0, kProofPixels, 1, AllPlanes, ZPixmap);
  });
  if (!connection_.lost()) {
    if (gc != nullptr) XFreeGC(s.display, gc);
    if (pixmap != 0) XFreePixmap(s.display, pixmap);
  }
  bool same = done.ok() && copy != nullptr;
  const unsigned long significant = s.visual->red_mask | s.visual->green_mask | s.visual->blue_mask;
  for (unsigned int x = 0; same && x < kProofPixels; ++x) {
    same = ((XGetPixel(pattern, static_cast<int>(x), 0) ^ XGetPixel(copy, static_cast<int>(x), 0)) & significant) == 0;
  }
  if (copy != nullptr) XDestroyImage(copy);
  pattern->data = nullptr;  // the segment's memory, not the image's
  XDestroyImage(pattern);
  return same;
}

bool RootCapturer::ensureSegment(std::size_t needed) {
  State& s = *state_;
  if (s.segment.attached && needed <= s.segment.capacity) return true;
  // Grow: the old segment goes, a new one of at least the root's size.
  releaseSegment();
  const std::size_t rootBytes = static_cast<std::size_t>(s.rootWidth) * static_cast<std::size_t>(s.rootHeight) * 4;
  const std::size_t size = std::max(needed, rootBytes);
  if (s.fdPassing && !attachPassedFd(size)) s.fdPassing = false;
  if (!s.segment.attached && !s.fdPassing && s.sysVAllowed && !attachSysV(size)) s.sysVAllowed = false;
  if (!s.segment.attached) {
    // A remote or restricted client: XGetImage from now on.
    s.shmUsable = false;
  }
  return s.segment.attached;
}

template <typename Sink>
Result<void> RootCapturer::captureInto(PhysicalRect region, Sink& sink) {
  if (auto alive = connection_.ensureAlive(); !alive) return alive;
  State& s = *state_;
  if (s.visual->c_class != TrueColor && s.visual->c_class != DirectColor) {
    return Error::captureFailed("unsupported X visual: only TrueColor and DirectColor screens can be captured");
  }
  const auto now = std::chrono::steady_clock::now();
  if (now - s.rootSizeRead > kRootSizeLifetime) {
    Result<PhysicalSize> rootSize = readRootSize(connection_, s.root);
    if (!rootSize) return std::move(rootSize).error();
    s.rootWidth = rootSize->width;
    s.rootHeight = rootSize->height;
    s.rootSizeRead = now;
  }
  const std::optional<PhysicalRect> onRoot = clipToRoot(region, s.rootWidth, s.rootHeight);
  const bool whole = onRoot && *onRoot == region;
  if (!onRoot) {
    sink.prepare(false);
    return {};
  }

  const PhysicalRect part = *onRoot;
  const unsigned int w = static_cast<unsigned int>(part.size.width);
  const unsigned int h = static_cast<unsigned int>(part.size.height);
  const std::int32_t dx = part.origin.x - region.origin.x;
  const std::int32_t dy = part.origin.y - region.origin.y;

  if (!s.shmTried) {
    s.shmTried = true;
    int firstEvent = 0;
    int firstError = 0;
    s.shmUsable = XShmQueryExtension(s.display) != 0 &&
                  XQueryExtension(s.display, "MIT-SHM", &s.shmOpcode, &firstEvent, &firstError) != 0 &&
                  zPixmapLayout(s.display, s.visual, s.depth, s.shmLayout, s.shmScanlinePad) &&
                  checkPixelLayout(s.shmLayout).ok();
    s.fdPassing = s.shmUsable && path_ == CapturePath::Automatic && takesPassedFds(s.display);
  }
  if (s.shmUsable) {
    const std::size_t stride = bytesPerLine(s.shmLayout, s.shmScanlinePad, w);
    const std::size_t needed = stride * h;
    if (ensureSegment(needed)) {
      // Large regions come in bands: while the server copies one band into
      // the segment, the previous one is converted. One request is in
      // flight at a time, so each reply awaited is that of the last request.
      const unsigned int bandRows =
          std::max(1u, static_cast<unsigned int>(std::min<std::size_t>(h, std::max<std::size_t>(1, kBandBytes / stride))));
      const auto band = [&](unsigned int first) {
        return PhysicalRect{{part.origin.x, part.origin.y + static_cast<std::int32_t>(first)},
                            {part.size.width, static_cast<std::int32_t>(std::min(bandRows, h - first))}};
      };
      sendShmGetImage(s.display, s.shmOpcode, s.root, band(0), s.segment.info.shmseg, 0);
      sink.prepare(whole);
      bool complete = true;
      for (unsigned int first = 0; first < h; first += bandRows) {
        const PhysicalRect current = band(first);
        const std::optional<std::size_t> written = awaitShmGetImage(s.display);
        if (auto alive = connection_.ensureAlive(); !alive) return alive;
        if (!written || *written != stride * static_cast<std::size_t>(current.size.height)) {
          // A refusal (the root shrank since its size was read) or a reply
          // of another size than this layout predicts: XGetImage decides.
          if (written) s.shmUsable = false;
          complete = false;
          break;
        }
        const unsigned int next = first + bandRows;
        if (next < h) {
          sendShmGetImage(s.display, s.shmOpcode, s.root, band(next), s.segment.info.shmseg, stride * next);
        }
        sink.take(s.shmLayout, reinterpret_cast<std::uint8_t*>(s.segment.info.shmaddr) + stride * first, stride, dx,
                  dy + static_cast<std::int32_t>(first), current.size.width, current.size.height);
      }
      if (complete) return {};
    }
  }

  sink.prepare(whole);
  XImage* image = XGetImage(s.display, s.root, part.origin.x, part.origin.y, w, h, AllPlanes, ZPixmap);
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
  const PixelLayout layout = layoutOf(*image);
  Result<void> checked = checkPixelLayout(layout);
  if (checked) {
    sink.take(layout, reinterpret_cast<std::uint8_t*>(image->data), static_cast<std::size_t>(image->bytes_per_line),
              dx, dy, part.size.width, part.size.height);
  }
  XDestroyImage(image);
  return checked;
}

Result<Image> RootCapturer::capture(PhysicalRect region) {
  if (isEmpty(region)) return Error::invalidArgument("capture region must have positive size");
  Image image;
  image.width = region.size.width;
  image.height = region.size.height;
  RgbaSink sink{&image};
  if (Result<void> done = captureInto(region, sink); !done) return std::move(done).error();
  return image;
}

Result<void> RootCapturer::captureBgra(PhysicalRect region, std::uint8_t* bgra) {
  if (isEmpty(region)) return Error::invalidArgument("capture region must have positive size");
  BgraSink sink{bgra, region.size.width, region.size.height};
  return captureInto(region, sink);
}

}  // namespace kestrow::x11
