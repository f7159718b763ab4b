// Helpers shared by the core's own sources, its tests and its benchmarks.
// Not part of the library's interface; the binding and backends never use them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/image.h"

namespace kestrow {

// Pauses through kestrow::pause; 0 or less does not pause. Lengths whose
// nanosecond count would not fit are capped instead of wrapping.
void pauseMilliseconds(std::int64_t milliseconds);

// One 32-bit value from the random device at devicePath, widened; if that
// cannot be read, std::random_device, and failing that clock and address bits.
std::uint64_t freshSeed(const char* devicePath) noexcept;

// The pixels as bytes R, G, B, A in storage order, allocated once.
std::vector<unsigned char> flattenRgba(const Image& image);

// Writes bytes to path so that a failure never leaves a truncated file there:
// a regular file (new or existing) is written beside it under a temporary
// name and renamed over it, keeping its owner and mode. Written in place
// instead: a device or FIFO, a file with several hard links, the target of
// a dangling symbolic link, a writable file whose directory refuses the
// temporary or the rename over it, and a file whose owner or group this
// process cannot give a new file.
// Every write and the close are checked; nothing is flushed to disk.
Result<void> writeFileReplacing(const std::string& path, std::span<const unsigned char> bytes);

}  // namespace kestrow
