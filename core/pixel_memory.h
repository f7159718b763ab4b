// Memory for image pixels. Large blocks that images give back are kept for
// a while and handed to the next image of the same size: a capture loop then
// writes into pages that are already there, instead of having the kernel
// zero a fresh screen-sized block for every capture (measured as more than
// half of a full-screen capture's time). Images that JavaScript drops are
// given back in batches, when the collector runs (after about 64 MB of them
// in Node), so the cache holds about that much: enough blocks of any size
// for the captures made between two collections. A block idle for 5 s is
// given back to the system by a thread of its own, whether or not anything
// else is allocated or released meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "core/types.h"

namespace kestrow {
namespace pixel_memory {

// Blocks at least this large go through the cache (and are mapped from the
// system, see pixel_memory.cpp); smaller ones are plain allocations.
inline constexpr std::size_t kCachedBlockBytes = std::size_t{256} << 10;

// Throws std::bad_alloc as operator new does.
void* allocate(std::size_t bytes);
void release(void* block, std::size_t bytes) noexcept;

// What the cache holds now (for tests and benchmarks).
std::size_t cachedBytes() noexcept;
// Gives every cached block back to the system.
void clear() noexcept;

}  // namespace pixel_memory

// What an element is built from when it is to be left unwritten. (vector's
// insert also has a path that assigns elements in the middle; growUnwritten
// never takes it, but it must compile.)
struct Unwritten {
  constexpr operator Rgba() const noexcept { return {}; }  // NOLINT: implicit, for that path only
};

template <typename T>
struct PixelAllocator {
  using value_type = T;
  PixelAllocator() noexcept = default;
  template <typename U>
  PixelAllocator(const PixelAllocator<U>&) noexcept {}  // NOLINT: converting, as allocators are
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(pixel_memory::allocate(n * sizeof(T)));
  }
  void deallocate(T* block, std::size_t n) noexcept { pixel_memory::release(block, n * sizeof(T)); }
  // Pixels are plain bytes that live as soon as their memory does; one
  // built from Unwritten keeps whatever bytes are there. Every other
  // construction is the standard one.
  template <typename U>
  void construct(U*, Unwritten) noexcept {}
  template <typename U>
  friend bool operator==(const PixelAllocator&, const PixelAllocator<U>&) noexcept {
    return true;
  }
};

// Row-major RGBA pixels, top row first.
using PixelVector = std::vector<Rgba, PixelAllocator<Rgba>>;

namespace pixel_memory {

// Grows `pixels` to `count` elements whose bytes are left as the memory
// holds them, for a caller that writes every one of them next (a capture
// converting rows into place): growing by resize() would first zero a
// screen-sized block only to overwrite it. Never shrinks.
void growUnwritten(PixelVector& pixels, std::size_t count);

}  // namespace pixel_memory

}  // namespace kestrow
