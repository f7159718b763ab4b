#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include <fcntl.h>
#include <unistd.h>

#include "core/internal.h"
#include "core/keyboard.h"
#include "core/pause.h"

namespace kestrow {
namespace {

// Marsaglia's polar method. Deviates come in pairs; the second is kept for
// the next draw, so two characters share one pair.
class PolarNormal {
 public:
  PolarNormal(double mean, double deviation) : mean_(mean), deviation_(deviation) {}

  double operator()(std::mt19937_64& generator) {
    double z = 0;
    if (hasSpare_) {
      hasSpare_ = false;
      z = spare_;
    } else {
      double u1 = 0;
      double u2 = 0;
      double s = 0;
      do {
        u1 = 2.0 * unit(generator) - 1.0;
        u2 = 2.0 * unit(generator) - 1.0;
        s = u1 * u1 + u2 * u2;
      } while (s > 1.0 || s == 0.0);
      const double factor = std::sqrt(-2.0 * std::log(s) / s);
      spare_ = u2 * factor;
      hasSpare_ = true;
      z = u1 * factor;
    }
    return mean_ + deviation_ * z;
  }

 private:
  // [0, 1]: the conversion to double may round the largest outputs up to 1.
  static double unit(std::mt19937_64& generator) { return static_cast<double>(generator()) * 0x1p-64; }

  double mean_;
  double deviation_;
  double spare_ = 0;
  bool hasSpare_ = false;
};

// Halves away from zero. Values beyond the 64-bit range saturate (a huge mean
// or deviation would otherwise make the conversion undefined).
std::int64_t roundToInt64(double value) {
  const double rounded = std::round(value);
  if (rounded >= 0x1p63) return std::numeric_limits<std::int64_t>::max();
  if (!(rounded >= -0x1p63)) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

bool readExactly(int fd, unsigned char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, buffer + done, size - done);
    if (got > 0) {
      done += static_cast<std::size_t>(got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

std::uint64_t freshSeed(const char* devicePath) noexcept {
  const int fd = ::open(devicePath, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    unsigned char buffer[sizeof(std::uint32_t)];
    const bool complete = readExactly(fd, buffer, sizeof buffer);
    ::close(fd);
    if (complete) {
      std::uint32_t value = 0;
      std::memcpy(&value, buffer, sizeof value);
      return value;
    }
  }
  try {
    std::random_device device;
    return device();
  } catch (...) {
    // No usable entropy source in the standard library either.
  }
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  const auto stackBits = reinterpret_cast<std::uintptr_t>(&ticks);
  return static_cast<std::uint64_t>(ticks) ^ (static_cast<std::uint64_t>(stackBits) << 16);
}

Result<void> Keyboard::typeTextHumanLike(std::string_view utf8, const HumanTypingOptions& options) {
  auto decoded = decodeUtf8(utf8);
  if (!decoded.ok()) return std::move(decoded).error();

  const std::uint64_t seed = options.seed != 0 ? options.seed : freshSeed("/dev/urandom");
  std::mt19937_64 generator(seed);  // the standard MT19937-64 and its standard seeding
  PolarNormal normal(static_cast<double>(options.meanDelayMs), static_cast<double>(options.delayStdDevMs));

  for (std::uint32_t scalar : *decoded) {
    if (stopRequested()) break;
    Result<void> typed = backend_->typeUnicode(scalar);
    if (!typed.ok()) return typed;

    std::int64_t delay = roundToInt64(normal(generator));
    // Not std::clamp: swapped bounds are allowed and the lower one wins.
    if (delay < options.minDelayMs) {
      delay = options.minDelayMs;
    } else if (delay > options.maxDelayMs) {
      delay = options.maxDelayMs;
    }
    pauseMilliseconds(delay);
  }
  return {};
}

}  // namespace kestrow
