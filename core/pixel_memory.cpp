#include "core/pixel_memory.h"

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>

namespace kestrow::pixel_memory {
namespace {

#if defined(__SANITIZE_ADDRESS__)
#define KESTROW_PIXELS_FROM_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTROW_PIXELS_FROM_HEAP 1
#endif
#endif

// Large blocks are mapped from the system: aligned to huge pages and
// advised to get them where the system has them (the conversion into a
// full screen of 4 KiB pages spends much of its time on page-table walks),
// and faulted in by one call before the first pixel is written instead of a
// fault per page. Under AddressSanitizer they come from the heap, so that
// an overrun of an image is still caught.
#ifdef KESTROW_PIXELS_FROM_HEAP

void* mapBlock(std::size_t bytes) { return ::operator new(bytes); }
void unmapBlock(void* block, std::size_t) noexcept { ::operator delete(block); }
void* heapBlock(std::size_t bytes) { return ::operator new(bytes); }

#else

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t pageSize() {
  static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

// The length of the mapping that holds `bytes`; 0 when no mapping can.
std::size_t mappedBytes(std::size_t bytes) {
  const std::size_t unit = bytes >= kHugePage ? kHugePage : pageSize();
  if (bytes > std::numeric_limits<std::size_t>::max() - 2 * kHugePage) return 0;
  return (bytes + unit - 1) / unit * unit;
}

void* mapBlock(std::size_t bytes) {
  const std::size_t length = mappedBytes(bytes);
  if (length == 0) throw std::bad_alloc();
  const std::size_t slack = bytes >= kHugePage ? kHugePage : 0;
  void* mapped = mmap(nullptr, length + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  auto start = reinterpret_cast<std::uintptr_t>(mapped);
  if (slack != 0) {
    // Keep the huge-page-aligned stretch of the mapping; give back the rest.
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
    if (aligned > start) munmap(mapped, aligned - start);
    const std::uintptr_t end = start + length + slack;
    if (end > aligned + length) munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
    start = aligned;
#ifdef MADV_HUGEPAGE
    madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);
#endif
  }
  // Only advice: where the kernel declines, the first touch faults as usual.
#ifdef MADV_POPULATE_WRITE
  madvise(reinterpret_cast<void*>(start), length, MADV_POPULATE_WRITE);
#endif
  return reinterpret_cast<void*>(start);
}

void unmapBlock(void* block, std::size_t bytes) noexcept { munmap(block, mappedBytes(bytes)); }

// Heap blocks from this size up have their whole pages faulted in by one
// call too: a 100x100 image is ten pages, and ten faults cost as much as
// the server's copy of it.
constexpr std::size_t kFaultInBytes = std::size_t{16} << 10;

void* heapBlock(std::size_t bytes) {
  void* block = ::operator new(bytes);
#ifdef MADV_POPULATE_WRITE
  if (bytes >= kFaultInBytes) {
    const std::uintptr_t page = pageSize();
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t begin = (start + page - 1) & ~(page - 1);
    const std::uintptr_t end = (start + bytes) & ~(page - 1);
    // Advice only, and it leaves the bytes as they are.
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
  }
#endif
  return block;
}

#endif

// What the captures between two collections of the engine need (see
// pixel_memory.h), little enough to be no burden when kept. The count only
// bounds the look-up; the bytes are the bound that matters.
constexpr std::size_t kMaxCachedBytes = std::size_t{96} << 20;
constexpr std::size_t kMaxCachedBlocks = 128;
// A block nobody asked for in this long goes back to the system.
constexpr auto kIdleLimit = std::chrono::seconds(5);

struct CachedBlock {
  void* block;
  std::size_t bytes;
  std::chrono::steady_clock::time_point since;
};

struct Cache {
  std::mutex mutex;
  std::vector<CachedBlock> blocks;  // oldest first
  std::size_t bytes = 0;
  // The reaper frees blocks once idle, also when no image comes or goes
  // any more (the script stopped capturing, or its last session ended).
  std::condition_variable reaperWake;
  bool reaperStarted = false;
};

// Never destroyed: images may be freed by static destructors at exit.
Cache& cache() {
  static Cache* instance = new Cache;
  return *instance;
}

// Takes out, under the lock, what has been idle too long; the caller frees it.
void takeIdle(Cache& c, std::chrono::steady_clock::time_point now, std::vector<CachedBlock>& out) {
  std::size_t idle = 0;
  while (idle < c.blocks.size() && now - c.blocks[idle].since > kIdleLimit) ++idle;
  out.reserve(out.size() + idle);  // may throw; nothing has moved yet
  for (std::size_t i = 0; i < idle; ++i) {
    c.bytes -= c.blocks[i].bytes;
    out.push_back(c.blocks[i]);
  }
  c.blocks.erase(c.blocks.begin(), c.blocks.begin() + static_cast<std::ptrdiff_t>(idle));
}

void freeAll(const std::vector<CachedBlock>& blocks) noexcept {
  for (const CachedBlock& b : blocks) unmapBlock(b.block, b.bytes);
}

// The cache lives as long as the process (it is never destroyed), and so
// does this thread, asleep while the cache is empty.
void reap() {
  Cache& c = cache();
  std::unique_lock lock(c.mutex);
  for (;;) {
    if (c.blocks.empty()) {
      c.reaperWake.wait(lock);
      continue;
    }
    c.reaperWake.wait_until(lock, c.blocks.front().since + kIdleLimit + std::chrono::milliseconds(10));
    std::vector<CachedBlock> idle;
    try {
      takeIdle(c, std::chrono::steady_clock::now(), idle);
    } catch (...) {
      continue;  // no memory for the list: the next round tries again
    }
    lock.unlock();
    freeAll(idle);
    lock.lock();
  }
}

// Under the cache's lock, with a block just added.
void wakeReaper(Cache& c) noexcept {
  if (!c.reaperStarted) {
    try {
      std::thread(reap).detach();
      c.reaperStarted = true;
    } catch (const std::exception&) {
      // No thread: idle blocks go at the next allocation or release, as before.
    }
    return;
  }
  c.reaperWake.notify_one();
}

}  // namespace

void* allocate(std::size_t bytes) {
  if (bytes >= kCachedBlockBytes) {
    Cache& c = cache();
    std::vector<CachedBlock> idle;
    void* reused = nullptr;
    {
      std::lock_guard lock(c.mutex);
      const auto now = std::chrono::steady_clock::now();
      // The newest block of the exact size: its pages are the likeliest to
      // be in the cache and its size fits without waste.
      for (std::size_t i = c.blocks.size(); i-- > 0;) {
        if (c.blocks[i].bytes == bytes) {
          reused = c.blocks[i].block;
          c.bytes -= bytes;
          c.blocks.erase(c.blocks.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
      }
      try {
        takeIdle(c, now, idle);
      } catch (...) {
        // Nothing taken out: the idle blocks wait for the next call.
      }
    }
    freeAll(idle);
    if (reused != nullptr) return reused;
    return mapBlock(bytes);
  }
  return heapBlock(bytes);
}

void release(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  if (bytes < kCachedBlockBytes) {
    ::operator delete(block);
    return;
  }
  if (bytes > kMaxCachedBytes) {
    unmapBlock(block, bytes);
    return;
  }
  Cache& c = cache();
  std::vector<CachedBlock> evicted;
  try {
    std::lock_guard lock(c.mutex);
    const auto now = std::chrono::steady_clock::now();
    takeIdle(c, now, evicted);
    while (!c.blocks.empty() && (c.blocks.size() >= kMaxCachedBlocks || c.bytes + bytes > kMaxCachedBytes)) {
      evicted.push_back(c.blocks.front());
      c.bytes -= c.blocks.front().bytes;
      c.blocks.erase(c.blocks.begin());
    }
    c.blocks.push_back({block, bytes, now});
    c.bytes += bytes;
    block = nullptr;
    if (c.blocks.size() == 1) wakeReaper(c);
  } catch (...) {
    // No room to remember the block: it goes back at once.
  }
  if (block != nullptr) unmapBlock(block, bytes);
  freeAll(evicted);
}

namespace {

// Unwritten values, as many as the distance between two of these: what
// vector::insert takes to grow by a known count in one step.
class UnwrittenValues {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = Unwritten;
  using difference_type = std::ptrdiff_t;
  using pointer = const Unwritten*;
  using reference = Unwritten;

  UnwrittenValues() = default;
  explicit UnwrittenValues(difference_type at) : at_(at) {}
  Unwritten operator*() const { return {}; }
  Unwritten operator[](difference_type) const { return {}; }
  UnwrittenValues& operator++() {
    ++at_;
    return *this;
  }
  UnwrittenValues operator++(int) {
    UnwrittenValues before = *this;
    ++at_;
    return before;
  }
  UnwrittenValues& operator--() {
    --at_;
    return *this;
  }
  UnwrittenValues operator--(int) {
    UnwrittenValues before = *this;
    --at_;
    return before;
  }
  UnwrittenValues& operator+=(difference_type n) {
    at_ += n;
    return *this;
  }
  UnwrittenValues& operator-=(difference_type n) {
    at_ -= n;
    return *this;
  }
  friend UnwrittenValues operator+(UnwrittenValues it, difference_type n) { return it += n; }
  friend UnwrittenValues operator+(difference_type n, UnwrittenValues it) { return it += n; }
  friend UnwrittenValues operator-(UnwrittenValues it, difference_type n) { return it -= n; }
  friend difference_type operator-(UnwrittenValues a, UnwrittenValues b) { return a.at_ - b.at_; }
  friend bool operator==(UnwrittenValues a, UnwrittenValues b) { return a.at_ == b.at_; }
  friend auto operator<=>(UnwrittenValues a, UnwrittenValues b) { return a.at_ <=> b.at_; }

 private:
  difference_type at_ = 0;
};

}  // namespace

void growUnwritten(PixelVector& pixels, std::size_t count) {
  if (count <= pixels.size()) return;
  const auto more = static_cast<std::ptrdiff_t>(count - pixels.size());
  pixels.insert(pixels.end(), UnwrittenValues(0), UnwrittenValues(more));
}

std::size_t cachedBytes() noexcept {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  return c.bytes;
}

void clear() noexcept {
  Cache& c = cache();
  std::vector<CachedBlock> all;
  {
    std::lock_guard lock(c.mutex);
    all.swap(c.blocks);
    c.bytes = 0;
  }
  freeAll(all);
}

}  // namespace kestrow::pixel_memory
