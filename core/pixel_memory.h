// Memory for image pixels. Large blocks that images give back are kept for
// a while and handed to the next image of the same size: a capture loop then
// writes into pages that are already there, instead of having the kernel
// zero a fresh screen-sized block for every capture (measured as more than
// half of a full-screen capture's time).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "core/types.h"

namespace kestrow {
namespace pixel_memory {

// Blocks at least this large go through the cache; smaller ones are plain
// allocations.
inline constexpr std::size_t kCachedBlockBytes = std::size_t{1} << 20;

// Throws std::bad_alloc as operator new does.
void* allocate(std::size_t bytes);
void release(void* block, std::size_t bytes) noexcept;

// What the cache holds now (for tests and benchmarks).
std::size_t cachedBytes() noexcept;
// Gives every cached block back to the system.
void clear() noexcept;

}  // namespace pixel_memory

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
  template <typename U>
  friend bool operator==(const PixelAllocator&, const PixelAllocator<U>&) noexcept {
    return true;
  }
};

// Row-major RGBA pixels, top row first.
using PixelVector = std::vector<Rgba, PixelAllocator<Rgba>>;

}  // namespace kestrow
