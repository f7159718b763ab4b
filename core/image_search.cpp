#include "core/image_search.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KESTROW_SEARCH_AVX2 1
#include <immintrin.h>
#endif

namespace kestrow {
namespace {

// ---------------------------------------------------------------------------
// Shared pieces

struct Area {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
};

std::atomic<bool> plainLoopsForced{false};

bool simdAvailable() {
#if KESTROW_SEARCH_AVX2
  static const bool available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return available && !plainLoopsForced.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

bool stopped(const ImageSearchOptions& options) { return options.stop != nullptr && options.stop->cancelled(); }

// Below this many compared values a band is not worth a thread.
constexpr double kMinBandWork = 4e6;
constexpr unsigned kMaxThreads = 64;

unsigned threadCount(const ImageSearchOptions& options, double work, std::int32_t rows) {
  unsigned threads = options.threads;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  const auto byWork = static_cast<unsigned>(std::clamp(work / kMinBandWork, 1.0, double{kMaxThreads}));
  return std::max(1u, std::min({threads, byWork, static_cast<unsigned>(std::max(1, rows)), kMaxThreads}));
}

// Runs body(firstRow, endRow) over bands of [0, rows), the bands taken in
// turn by this thread and up to threads - 1 helpers. Bands are smaller than
// the shares so that a thread that finishes early takes another.
void forEachBand(std::int32_t rows, unsigned threads, const std::function<void(std::int32_t, std::int32_t)>& body) {
  if (rows <= 0) return;
  if (threads <= 1) {
    body(0, rows);
    return;
  }
  const std::int32_t bandCount = std::min<std::int32_t>(rows, static_cast<std::int32_t>(threads * 4));
  std::atomic<std::int32_t> nextBand{0};
  const auto work = [&] {
    for (std::int32_t b = nextBand.fetch_add(1); b < bandCount; b = nextBand.fetch_add(1)) {
      const auto first = static_cast<std::int32_t>(std::int64_t{rows} * b / bandCount);
      const auto end = static_cast<std::int32_t>(std::int64_t{rows} * (b + 1) / bandCount);
      body(first, end);
    }
  };
  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // a thread that cannot start is simply not there to help
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();
}

bool overlaps(const PhysicalRect& a, const PhysicalRect& b) {
  return a.origin.x < b.origin.x + b.size.width && b.origin.x < a.origin.x + a.size.width &&
         a.origin.y < b.origin.y + b.size.height && b.origin.y < a.origin.y + a.size.height;
}

// Best first (then top to bottom, left to right); of overlapping ones only
// the first is kept.
std::vector<ImageMatch> keepSeparate(std::vector<ImageMatch> matches, std::size_t limit) {
  std::stable_sort(matches.begin(), matches.end(), [](const ImageMatch& a, const ImageMatch& b) {
    if (a.confidence != b.confidence) return a.confidence > b.confidence;
    if (a.rect.origin.y != b.rect.origin.y) return a.rect.origin.y < b.rect.origin.y;
    return a.rect.origin.x < b.rect.origin.x;
  });
  std::vector<ImageMatch> kept;
  for (const ImageMatch& match : matches) {
    if (kept.size() >= limit) break;
    const bool clash = std::any_of(kept.begin(), kept.end(), [&](const ImageMatch& k) { return overlaps(k.rect, match.rect); });
    if (!clash) kept.push_back(match);
  }
  return kept;
}

inline bool opaque(const Rgba& p) { return p.a >= 128; }
inline std::uint32_t rgbOf(const Rgba& p) {
  return std::uint32_t{p.r} | std::uint32_t{p.g} << 8 | std::uint32_t{p.b} << 16;
}
// Integer luma, 0..255.
inline std::int32_t lumaOf(const Rgba& p) { return (77 * p.r + 150 * p.g + 29 * p.b + 128) >> 8; }

// ---------------------------------------------------------------------------
// Exact pixels

struct Run {
  std::int32_t row, column, length;
};

struct ExactNeedle {
  std::int32_t width = 0, height = 0;
  std::vector<Run> runs;             // opaque stretches, row by row
  std::vector<std::uint32_t> rgb;    // the needle's pixels, RGB only
  std::int32_t firstX = 0, firstY = 0;  // the first opaque pixel
  std::uint32_t firstRgb = 0;
  bool hasSecond = false;            // a second opaque pixel of another colour
  std::int32_t secondX = 0, secondY = 0;
  std::uint32_t secondRgb = 0;
};

ExactNeedle prepareExact(const Image& needle, bool mask) {
  ExactNeedle n;
  n.width = needle.width;
  n.height = needle.height;
  n.rgb.resize(needle.pixels.size());
  bool haveFirst = false;
  for (std::int32_t y = 0; y < needle.height; ++y) {
    std::int32_t runStart = -1;
    for (std::int32_t x = 0; x <= needle.width; ++x) {
      const bool inside = x < needle.width;
      const Rgba* p = inside ? &needle.pixels[static_cast<std::size_t>(y) * needle.width + x] : nullptr;
      const bool compared = inside && (!mask || opaque(*p));
      if (inside) n.rgb[static_cast<std::size_t>(y) * needle.width + x] = rgbOf(*p);
      if (compared) {
        if (runStart < 0) runStart = x;
        const std::uint32_t value = rgbOf(*p);
        if (!haveFirst) {
          haveFirst = true;
          n.firstX = x, n.firstY = y, n.firstRgb = value;
        } else if (!n.hasSecond && value != n.firstRgb) {
          n.hasSecond = true;
          n.secondX = x, n.secondY = y, n.secondRgb = value;
        }
      } else if (runStart >= 0) {
        n.runs.push_back({y, runStart, x - runStart});
        runStart = -1;
      }
    }
  }
  return n;
}

inline bool samePixels(const Rgba* hay, const std::uint32_t* needle, std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i) {
    if (rgbOf(hay[i]) != needle[i]) return false;
  }
  return true;
}

bool matchesAt(const Image& hay, const ExactNeedle& n, std::int32_t x, std::int32_t y) {
  if (n.hasSecond && rgbOf(hay.pixels[static_cast<std::size_t>(y + n.secondY) * hay.width + x + n.secondX]) != n.secondRgb)
    return false;
  for (const Run& run : n.runs) {
    const Rgba* row = &hay.pixels[static_cast<std::size_t>(y + run.row) * hay.width + x + run.column];
    if (!samePixels(row, &n.rgb[static_cast<std::size_t>(run.row) * n.width + run.column], run.length)) return false;
  }
  return true;
}

#if KESTROW_SEARCH_AVX2
// Positions in [x, end) of the row whose pixel has the RGB value, 8 at a time;
// returns the first such position, or end.
__attribute__((target("avx2"))) std::int32_t nextCandidateSimd(const Rgba* row, std::int32_t x, std::int32_t end,
                                                                 std::uint32_t value) {
  const __m256i rgbMask = _mm256_set1_epi32(0x00FFFFFF);
  const __m256i wanted = _mm256_set1_epi32(static_cast<int>(value));
  for (; x + 8 <= end; x += 8) {
    const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
    const __m256i equal = _mm256_cmpeq_epi32(_mm256_and_si256(pixels, rgbMask), wanted);
    const auto bits = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(equal)));
    if (bits != 0) return x + __builtin_ctz(bits);
  }
  for (; x < end; ++x) {
    if (rgbOf(row[x]) == value) return x;
  }
  return end;
}
#endif

std::int32_t nextCandidate(const Rgba* row, std::int32_t x, std::int32_t end, std::uint32_t value, bool simd) {
#if KESTROW_SEARCH_AVX2
  if (simd) return nextCandidateSimd(row, x, end, value);
#else
  (void)simd;
#endif
  for (; x < end; ++x) {
    if (rgbOf(row[x]) == value) return x;
  }
  return end;
}

// Scans positions row by row; onMatch returns false to end the band.
void scanExact(const Image& hay, const ExactNeedle& n, const Area& positions, std::int32_t firstRow, std::int32_t endRow,
               bool simd, const std::function<bool(std::int32_t, std::int32_t)>& onMatch) {
  for (std::int32_t py = firstRow; py < endRow; ++py) {
    const std::int32_t y = positions.y + py;
    // The candidates are where the needle's first compared pixel falls.
    const Rgba* anchorRow = &hay.pixels[static_cast<std::size_t>(y + n.firstY) * hay.width + n.firstX];
    std::int32_t x = positions.x;
    const std::int32_t end = positions.x + positions.width;
    while (true) {
      x = nextCandidate(anchorRow, x, end, n.firstRgb, simd);
      if (x >= end) break;
      if (matchesAt(hay, n, x, y) && !onMatch(x, y)) return;
      ++x;
    }
  }
}

Result<std::vector<ImageMatch>> searchExact(const Image& hay, const Image& needle, const Area& positions,
                                            const ImageSearchOptions& options, bool all) {
  const ExactNeedle n = prepareExact(needle, options.maskFromAlpha);
  const bool simd = simdAvailable();
  const unsigned threads =
      threadCount(options, static_cast<double>(positions.width) * positions.height * 4, positions.height);
  const std::int32_t bandCount = threads <= 1 ? 1 : std::min<std::int32_t>(positions.height, static_cast<std::int32_t>(threads * 4));
  std::vector<std::vector<ImageMatch>> bands(static_cast<std::size_t>(bandCount));
  // For find: the first match in scan order. A band that starts below a
  // band that has found one has nothing to add.
  std::atomic<std::int32_t> firstFoundBand{bandCount};
  const PhysicalSize size{needle.width, needle.height};

  forEachBand(bandCount, threads, [&](std::int32_t firstBand, std::int32_t endBand) {
    for (std::int32_t b = firstBand; b < endBand; ++b) {
      if (stopped(options)) return;
      if (!all && b > firstFoundBand.load()) continue;
      const auto firstRow = static_cast<std::int32_t>(std::int64_t{positions.height} * b / bandCount);
      const auto endRow = static_cast<std::int32_t>(std::int64_t{positions.height} * (b + 1) / bandCount);
      std::vector<ImageMatch>& found = bands[static_cast<std::size_t>(b)];
      scanExact(hay, n, positions, firstRow, endRow, simd, [&](std::int32_t x, std::int32_t y) {
        const PhysicalRect rect{{x, y}, size};
        if (!all) {
          found.push_back({rect, 1.0});
          std::int32_t seen = firstFoundBand.load();
          while (b < seen && !firstFoundBand.compare_exchange_weak(seen, b)) {
          }
          return false;
        }
        // Positions overlapping a match already kept are skipped here, so
        // that a flat needle on a flat screen does not yield one match per
        // pixel. Only the last needle-height of rows can overlap.
        for (auto k = found.rbegin(); k != found.rend() && k->rect.origin.y + size.height > y; ++k) {
          if (overlaps(k->rect, rect)) return true;
        }
        found.push_back({rect, 1.0});
        return found.size() < options.maxMatches * 4 + 64;
      });
    }
  });
  if (stopped(options)) return std::vector<ImageMatch>{};

  std::vector<ImageMatch> matches;
  for (auto& band : bands) {
    matches.insert(matches.end(), band.begin(), band.end());
    if (!all && !matches.empty()) break;
  }
  return keepSeparate(std::move(matches), all ? options.maxMatches : 1);
}

// ---------------------------------------------------------------------------
// Correlation of grey values

#if KESTROW_SEARCH_AVX2
__attribute__((target("avx2"))) void lumaRowSimd(const Rgba* pixels, std::int32_t count, std::int32_t* out) {
  const __m256i low = _mm256_set1_epi32(0xFF);
  const __m256i red = _mm256_set1_epi32(77), green = _mm256_set1_epi32(150), blue = _mm256_set1_epi32(29);
  const __m256i half = _mm256_set1_epi32(128);
  std::int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + i));
    __m256i y = _mm256_mullo_epi32(_mm256_and_si256(p, low), red);
    y = _mm256_add_epi32(y, _mm256_mullo_epi32(_mm256_and_si256(_mm256_srli_epi32(p, 8), low), green));
    y = _mm256_add_epi32(y, _mm256_mullo_epi32(_mm256_and_si256(_mm256_srli_epi32(p, 16), low), blue));
    y = _mm256_srli_epi32(_mm256_add_epi32(y, half), 8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), y);
  }
  for (; i < count; ++i) out[i] = lumaOf(pixels[i]);
}
#endif

void lumaRow(const Rgba* pixels, std::int32_t count, std::int32_t* out, bool simd) {
#if KESTROW_SEARCH_AVX2
  if (simd) return lumaRowSimd(pixels, count, out);
#else
  (void)simd;
#endif
  for (std::int32_t i = 0; i < count; ++i) out[i] = lumaOf(pixels[i]);
}

// Zeros after each row of a plane, so that the sixteen-window loop may read
// past a row's last window.
constexpr std::int32_t kRowPadding = 16;

// Grey values less 128 (so that sums stay small), one per block of
// scale x scale pixels of an image, with the running sums of values and of
// their squares (exact: the values are multiples of 1/scale^2).
struct GreyPlane {
  std::int32_t width = 0, height = 0;
  std::int32_t stride = 0;  // values per row: the width and kRowPadding zeros
  std::vector<float> values;
  std::vector<double> sums, squareSums;  // (width + 1) x (height + 1), zero first row and column
  std::vector<float> coverage;           // for a needle with a mask: 1 compared, 0 not
};

// The plane of the blocks of `image` starting at (x0, y0). `withMask` keeps
// for each block whether most of its pixels are opaque, and averages only
// those.
GreyPlane buildPlane(const Image& image, std::int32_t x0, std::int32_t y0, std::int32_t columns, std::int32_t rows,
                     std::int32_t scale, bool withMask, bool withSums, unsigned threads) {
  GreyPlane plane;
  plane.width = columns;
  plane.height = rows;
  plane.stride = columns + kRowPadding;
  plane.values.assign(static_cast<std::size_t>(plane.stride) * rows, 0.0f);
  if (withMask) plane.coverage.resize(static_cast<std::size_t>(columns) * rows);
  const float blockArea = static_cast<float>(scale * scale);
  const bool simd = simdAvailable();
  forEachBand(rows, threads, [&](std::int32_t firstRow, std::int32_t endRow) {
    std::vector<std::int32_t> sum(static_cast<std::size_t>(columns));
    std::vector<std::int32_t> count(static_cast<std::size_t>(columns));
    std::vector<std::int32_t> luma(static_cast<std::size_t>(columns) * scale);
    for (std::int32_t r = firstRow; r < endRow; ++r) {
      std::fill(sum.begin(), sum.end(), 0);
      std::fill(count.begin(), count.end(), 0);
      for (std::int32_t dy = 0; dy < scale; ++dy) {
        const Rgba* line = &image.pixels[static_cast<std::size_t>(y0 + r * scale + dy) * image.width + x0];
        if (!withMask) {
          lumaRow(line, columns * scale, luma.data(), simd);
          if (scale == 1) {
            for (std::int32_t c = 0; c < columns; ++c) sum[c] = luma[c];
          } else {
            for (std::int32_t c = 0; c < columns; ++c) {
              std::int32_t block = 0;
              for (std::int32_t dx = 0; dx < scale; ++dx) block += luma[c * scale + dx];
              sum[c] += block;
            }
          }
          continue;
        }
        for (std::int32_t c = 0; c < columns; ++c) {
          const Rgba* block = line + c * scale;
          for (std::int32_t dx = 0; dx < scale; ++dx) {
            if (withMask && !opaque(block[dx])) continue;
            sum[c] += lumaOf(block[dx]);
            ++count[c];
          }
        }
      }
      float* out = &plane.values[static_cast<std::size_t>(r) * plane.stride];
      for (std::int32_t c = 0; c < columns; ++c) {
        if (withMask) {
          const bool covered = count[c] * 2 >= scale * scale && count[c] > 0;
          plane.coverage[static_cast<std::size_t>(r) * columns + c] = covered ? 1.0f : 0.0f;
          out[c] = covered ? static_cast<float>(sum[c]) / static_cast<float>(count[c]) - 128.0f : 0.0f;
        } else {
          out[c] = static_cast<float>(sum[c]) / blockArea - 128.0f;
        }
      }
    }
  });
  if (withSums) {
    const auto stride = static_cast<std::size_t>(columns) + 1;
    plane.sums.assign(stride * (static_cast<std::size_t>(rows) + 1), 0.0);
    plane.squareSums.assign(plane.sums.size(), 0.0);
    for (std::int32_t r = 0; r < rows; ++r) {
      double rowSum = 0, rowSquares = 0;
      for (std::int32_t c = 0; c < columns; ++c) {
        const double v = plane.values[static_cast<std::size_t>(r) * plane.stride + c];
        rowSum += v;
        rowSquares += v * v;
        const std::size_t at = (r + 1) * stride + c + 1;
        plane.sums[at] = plane.sums[at - stride] + rowSum;
        plane.squareSums[at] = plane.squareSums[at - stride] + rowSquares;
      }
    }
  }
  return plane;
}

// A needle ready for correlation: its grey values less their mean where
// compared, zero elsewhere.
struct Template {
  std::int32_t width = 0, height = 0;
  std::vector<float> weights;
  std::vector<float> mask;  // empty: every value compared
  double count = 0;         // compared values
  double norm = 0;          // square root of the sum of squared weights
  double mean = 0;          // of the compared grey values (less 128)
  bool flat = false;
};

// The plane's values without the row padding.
std::vector<float> compactValues(const GreyPlane& plane) {
  std::vector<float> values;
  values.reserve(static_cast<std::size_t>(plane.width) * plane.height);
  for (std::int32_t r = 0; r < plane.height; ++r) {
    const float* row = &plane.values[static_cast<std::size_t>(r) * plane.stride];
    values.insert(values.end(), row, row + plane.width);
  }
  return values;
}

Template makeTemplate(const GreyPlane& plane) {
  const std::vector<float> values = compactValues(plane);
  Template t;
  t.width = plane.width;
  t.height = plane.height;
  t.weights.resize(values.size());
  const bool masked = !plane.coverage.empty() &&
                      std::any_of(plane.coverage.begin(), plane.coverage.end(), [](float c) { return c == 0.0f; });
  if (masked) t.mask = plane.coverage;
  double sum = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (masked && t.mask[i] == 0.0f) continue;
    sum += values[i];
    t.count += 1;
  }
  t.mean = t.count > 0 ? sum / t.count : 0;
  double squares = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (masked && t.mask[i] == 0.0f) continue;
    const double w = values[i] - t.mean;
    t.weights[i] = static_cast<float>(w);
    squares += w * w;
  }
  t.norm = std::sqrt(squares);
  t.flat = squares < 1e-9 * std::max(1.0, t.count);
  return t;
}

// The sums of one window: the correlation with the weights, and (for a
// masked needle) the sum and the sum of squares of the compared values.
struct WindowSums {
  float dot[16], sum[16], squares[16];
};

void accumulatePlain(const float* origin, std::size_t stride, const Template& t, std::int32_t count, WindowSums& out) {
  const bool masked = !t.mask.empty();
  for (std::int32_t i = 0; i < count; ++i) {
    float dot = 0, sum = 0, squares = 0;
    for (std::int32_t r = 0; r < t.height; ++r) {
      const float* line = origin + r * stride + i;
      const float* w = &t.weights[static_cast<std::size_t>(r) * t.width];
      for (std::int32_t c = 0; c < t.width; ++c) dot += w[c] * line[c];
      if (masked) {
        const float* m = &t.mask[static_cast<std::size_t>(r) * t.width];
        for (std::int32_t c = 0; c < t.width; ++c) {
          sum += m[c] * line[c];
          squares += m[c] * line[c] * line[c];
        }
      }
    }
    out.dot[i] = dot, out.sum[i] = sum, out.squares[i] = squares;
  }
}

#if KESTROW_SEARCH_AVX2
// Sixteen neighbouring windows at once: each weight is multiplied with the
// sixteen values under it.
__attribute__((target("avx2,fma"))) void accumulate16Simd(const float* origin, std::size_t stride, const Template& t,
                                                          WindowSums& out) {
  __m256 dotA = _mm256_setzero_ps(), dotB = _mm256_setzero_ps();
  const bool masked = !t.mask.empty();
  if (!masked) {
    for (std::int32_t r = 0; r < t.height; ++r) {
      const float* line = origin + r * stride;
      const float* w = &t.weights[static_cast<std::size_t>(r) * t.width];
      for (std::int32_t c = 0; c < t.width; ++c) {
        const __m256 weight = _mm256_broadcast_ss(w + c);
        dotA = _mm256_fmadd_ps(weight, _mm256_loadu_ps(line + c), dotA);
        dotB = _mm256_fmadd_ps(weight, _mm256_loadu_ps(line + c + 8), dotB);
      }
    }
  } else {
    __m256 sumA = _mm256_setzero_ps(), sumB = _mm256_setzero_ps();
    __m256 sqA = _mm256_setzero_ps(), sqB = _mm256_setzero_ps();
    for (std::int32_t r = 0; r < t.height; ++r) {
      const float* line = origin + r * stride;
      const float* w = &t.weights[static_cast<std::size_t>(r) * t.width];
      const float* m = &t.mask[static_cast<std::size_t>(r) * t.width];
      for (std::int32_t c = 0; c < t.width; ++c) {
        if (m[c] == 0.0f) continue;
        const __m256 weight = _mm256_broadcast_ss(w + c);
        const __m256 a = _mm256_loadu_ps(line + c);
        const __m256 b = _mm256_loadu_ps(line + c + 8);
        dotA = _mm256_fmadd_ps(weight, a, dotA);
        dotB = _mm256_fmadd_ps(weight, b, dotB);
        sumA = _mm256_add_ps(sumA, a);
        sumB = _mm256_add_ps(sumB, b);
        sqA = _mm256_fmadd_ps(a, a, sqA);
        sqB = _mm256_fmadd_ps(b, b, sqB);
      }
    }
    _mm256_storeu_ps(out.sum, sumA);
    _mm256_storeu_ps(out.sum + 8, sumB);
    _mm256_storeu_ps(out.squares, sqA);
    _mm256_storeu_ps(out.squares + 8, sqB);
  }
  _mm256_storeu_ps(out.dot, dotA);
  _mm256_storeu_ps(out.dot + 8, dotB);
}
#endif

double scoreOf(const Template& t, double dot, double sum, double squares) {
  const double n = t.count;
  const double variance = std::max(0.0, squares - sum * sum / n);
  const bool flatWindow = variance < 1e-6 * n;
  if (t.flat) {
    if (!flatWindow) return 0;
    return std::max(0.0, 1.0 - std::abs(sum / n - t.mean) / 255.0);
  }
  if (flatWindow) return 0;
  return std::clamp(dot / (t.norm * std::sqrt(variance)), -1.0, 1.0);
}

// Scores of positions [x0, x1) of row y of the plane into out[0 .. x1 - x0).
void scoreRow(const GreyPlane& plane, const Template& t, std::int32_t y, std::int32_t x0, std::int32_t x1, bool simd,
              float* out) {
  const auto stride = static_cast<std::size_t>(plane.stride);
  const auto sumStride = static_cast<std::size_t>(plane.width) + 1;
  const bool masked = !t.mask.empty();
  WindowSums sums;
  for (std::int32_t x = x0; x < x1;) {
    const float* origin = &plane.values[static_cast<std::size_t>(y) * stride + x];
    std::int32_t count = std::min<std::int32_t>(16, x1 - x);
#if KESTROW_SEARCH_AVX2
    // Sixteen windows at a time, even where fewer are asked for: the rest
    // read the row's padding, and their sums are not used.
    if (simd) {
      accumulate16Simd(origin, stride, t, sums);
    } else {
      accumulatePlain(origin, stride, t, count, sums);
    }
#else
    (void)simd;
    accumulatePlain(origin, stride, t, count, sums);
#endif
    for (std::int32_t i = 0; i < count; ++i) {
      double sum, squares;
      if (masked) {
        sum = sums.sum[i], squares = sums.squares[i];
      } else {
        const std::size_t top = static_cast<std::size_t>(y) * sumStride + x + i;
        const std::size_t bottom = top + static_cast<std::size_t>(t.height) * sumStride;
        const std::size_t w = static_cast<std::size_t>(t.width);
        sum = plane.sums[bottom + w] - plane.sums[bottom] - plane.sums[top + w] + plane.sums[top];
        squares = plane.squareSums[bottom + w] - plane.squareSums[bottom] - plane.squareSums[top + w] +
                  plane.squareSums[top];
      }
      out[x - x0 + i] = static_cast<float>(scoreOf(t, sums.dot[i], sum, squares));
    }
    x += count;
  }
}

struct ScoreMap {
  std::int32_t width = 0, height = 0;
  std::vector<float> scores;
  float at(std::int32_t x, std::int32_t y) const { return scores[static_cast<std::size_t>(y) * width + x]; }
};

ScoreMap scoreEverywhere(const GreyPlane& plane, const Template& t, unsigned threads, const ImageSearchOptions& options) {
  ScoreMap map;
  map.width = plane.width - t.width + 1;
  map.height = plane.height - t.height + 1;
  if (map.width < 1 || map.height < 1) return ScoreMap{};
  map.scores.resize(static_cast<std::size_t>(map.width) * map.height);
  const bool simd = simdAvailable();
  forEachBand(map.height, threads, [&](std::int32_t firstRow, std::int32_t endRow) {
    for (std::int32_t y = firstRow; y < endRow && !stopped(options); ++y) {
      scoreRow(plane, t, y, 0, map.width, simd, &map.scores[static_cast<std::size_t>(y) * map.width]);
    }
  });
  return map;
}

struct Peak {
  std::int32_t x, y;
  float score;
};

// Positions no neighbour beats (of equal neighbours, the first in scan
// order), at or above the threshold, best first; the best `alwaysKept` are
// kept whatever their score.
std::vector<Peak> peaksOf(const ScoreMap& map, float threshold, std::size_t alwaysKept, std::size_t limit) {
  // Positions below both the threshold and the alwaysKept-th best score
  // cannot be kept: they are not looked at.
  float lowest = threshold;
  if (alwaysKept > 0 && !map.scores.empty()) {
    std::vector<float> scores = map.scores;
    const std::size_t k = std::min(alwaysKept * 9, scores.size()) - 1;  // a peak's neighbours may rank above it
    std::nth_element(scores.begin(), scores.begin() + static_cast<std::ptrdiff_t>(k), scores.end(), std::greater<float>());
    lowest = std::min(threshold, scores[k]);
  }
  std::vector<Peak> peaks;
  for (std::int32_t y = 0; y < map.height; ++y) {
    for (std::int32_t x = 0; x < map.width; ++x) {
      const float s = map.at(x, y);
      if (s < lowest) continue;
      bool peak = true;
      for (std::int32_t dy = -1; dy <= 1 && peak; ++dy) {
        for (std::int32_t dx = -1; dx <= 1; ++dx) {
          const std::int32_t nx = x + dx, ny = y + dy;
          if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= map.width || ny >= map.height) continue;
          const float n = map.at(nx, ny);
          const bool earlier = dy < 0 || (dy == 0 && dx < 0);
          if (n > s || (earlier && n == s)) {
            peak = false;
            break;
          }
        }
      }
      if (peak) peaks.push_back({x, y, s});
    }
  }
  std::sort(peaks.begin(), peaks.end(), [](const Peak& a, const Peak& b) { return a.score > b.score; });
  std::size_t kept = 0;
  while (kept < peaks.size() && kept < limit && (kept < alwaysKept || peaks[kept].score >= threshold)) ++kept;
  peaks.resize(kept);
  return peaks;
}

// How well the shrunk needle matches itself half a block off: the score a
// true match can fall to in the coarse pass, where the screen's blocks do
// not line up with the needle's.
double selfScoreOffGrid(const Image& needle, std::int32_t scale, bool mask) {
  const std::int32_t half = scale / 2;
  const std::int32_t columns = (needle.width - half) / scale;
  const std::int32_t rows = (needle.height - half) / scale;
  if (columns < 2 || rows < 2) return 0;
  const GreyPlane aligned = buildPlane(needle, 0, 0, columns, rows, scale, mask, false, 1);
  const Template t = makeTemplate(aligned);
  if (t.flat) return 1;
  double worst = 1;
  for (const auto& [ox, oy] : {std::pair{half, 0}, std::pair{0, half}, std::pair{half, half}}) {
    const GreyPlane shifted = buildPlane(needle, ox, oy, columns, rows, scale, false, false, 1);
    double dot = 0, sum = 0, squares = 0;
    const std::vector<float> values = compactValues(shifted);
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (!t.mask.empty() && t.mask[i] == 0.0f) continue;
      const double v = values[i];
      dot += t.weights[i] * v;
      sum += v;
      squares += v * v;
    }
    worst = std::min(worst, scoreOf(t, dot, sum, squares));
  }
  return worst;
}

constexpr double kMinRetainedContrast = 0.5;
constexpr double kMinStructure = 0.1;

// The mean squared difference of the template's weights from the plane
// that fits them best (least squares): what no smooth slope explains.
double varianceOffPlane(const Template& t) {
  // Normal equations of w ~ a + b x + c y over the compared values, with x
  // and y centred so that the constant separates.
  double n = 0, sx = 0, sy = 0;
  for (std::int32_t y = 0; y < t.height; ++y)
    for (std::int32_t x = 0; x < t.width; ++x) {
      if (!t.mask.empty() && t.mask[static_cast<std::size_t>(y) * t.width + x] == 0.0f) continue;
      n += 1, sx += x, sy += y;
    }
  if (n < 3) return 0;
  const double mx = sx / n, my = sy / n;
  double xx = 0, xy = 0, yy = 0, xw = 0, yw = 0, ww = 0;
  for (std::int32_t y = 0; y < t.height; ++y)
    for (std::int32_t x = 0; x < t.width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * t.width + x;
      if (!t.mask.empty() && t.mask[i] == 0.0f) continue;
      const double dx = x - mx, dy = y - my, w = t.weights[i];
      xx += dx * dx, xy += dx * dy, yy += dy * dy, xw += dx * w, yw += dy * w, ww += w * w;
    }
  const double det = xx * yy - xy * xy;
  if (std::abs(det) < 1e-12) return ww / n;
  const double b = (xw * yy - yw * xy) / det, c = (yw * xx - xw * xy) / det;
  return std::max(0.0, (ww - b * xw - c * yw) / n);
}

// The coarsest block size worth using for the needle: its shrunk form at
// least 12 values across, and still like itself off the grid.
std::int32_t coarseScale(const Image& needle, bool mask, double& selfScore) {
  selfScore = 1;
  const Template full = makeTemplate(buildPlane(needle, 0, 0, needle.width, needle.height, 1, mask, false, 1));
  const double fullVariance = full.count > 0 ? full.norm * full.norm / full.count : 0;
  for (std::int32_t scale : {16, 8, 4, 2}) {
    if (std::min(needle.width, needle.height) / scale < 12) continue;
    // Most of the needle's contrast must survive the shrinking: a pattern
    // of one-pixel details averages away to a flat or a smooth picture,
    // which proposes every smooth place on the screen but not the needle.
    const Template shrunk = makeTemplate(buildPlane(needle, 0, 0, needle.width / scale, needle.height / scale, scale, mask, false, 1));
    const double retained = shrunk.flat || fullVariance <= 0 ? 1 : shrunk.norm * shrunk.norm / shrunk.count / fullVariance;
    // Little contrast left is still enough when what is left is more than
    // a smooth slope (which anything smooth on the screen would match).
    const double structured = shrunk.flat || fullVariance <= 0 ? 1 : varianceOffPlane(shrunk) / fullVariance;
    if (retained < kMinRetainedContrast && structured < kMinStructure) continue;
    const double self = selfScoreOffGrid(needle, scale, mask);
    if (self >= 0.5) {
      selfScore = self;
      return scale;
    }
  }
  return 1;
}

struct Candidate {
  std::int32_t x, y;  // haystack pixels, the needle's top left
  double score;
};

// The best position of the needle (at the given block size) within
// `radius` blocks of (x, y) in haystack pixels, staying inside the
// positions.
Candidate refineAt(const Image& hay, const Image& needle, const Template& t, std::int32_t scale, std::int32_t x,
                   std::int32_t y, std::int32_t radius, const Area& positions, bool simd) {
  const std::int32_t left = std::max(positions.x, x - radius * scale);
  const std::int32_t top = std::max(positions.y, y - radius * scale);
  const std::int32_t right = std::min(positions.x + positions.width - 1, x + radius * scale);
  const std::int32_t bottom = std::min(positions.y + positions.height - 1, y + radius * scale);
  const std::int32_t steps = scale;
  const std::int32_t columns = (right - left) / steps + t.width;
  const std::int32_t rows = (bottom - top) / steps + t.height;
  // Positions are whole blocks from (left, top); the needle's shrunk
  // width in blocks fits the haystack, since scale * t.width <= needle width.
  (void)needle;
  const GreyPlane plane = buildPlane(hay, left, top, columns, rows, scale, false, true, 1);
  Candidate best{x, y, -2};
  std::vector<float> scores(static_cast<std::size_t>(columns - t.width + 1));
  for (std::int32_t r = 0; r + t.height <= rows; ++r) {
    scoreRow(plane, t, r, 0, columns - t.width + 1, simd, scores.data());
    for (std::int32_t c = 0; c + t.width <= columns; ++c) {
      if (scores[c] > best.score) best = {left + c * steps, top + r * steps, scores[c]};
    }
  }
  return best;
}

Result<std::vector<ImageMatch>> searchCorrelated(const Image& hay, const Image& needle, const Area& area,
                                                 const Area& positions, const ImageSearchOptions& options, bool all) {
  double selfScore = 1;
  const std::int32_t scale = coarseScale(needle, options.maskFromAlpha, selfScore);
  const bool simd = simdAvailable();
  const PhysicalSize size{needle.width, needle.height};

  // Templates for every block size from the coarsest down to single pixels.
  // At each block size, the score below which a candidate is given up: a
  // true match, placed to within half a block, scores about what the needle
  // scores against itself half a block off.
  std::vector<Template> templates;
  std::vector<double> keepAbove;
  for (std::int32_t s = scale; s >= 1; s /= 2) {
    const GreyPlane plane = buildPlane(needle, 0, 0, needle.width / s, needle.height / s, s, options.maskFromAlpha, false, 1);
    templates.push_back(makeTemplate(plane));
    const double self = s == scale ? selfScore : s > 1 ? selfScoreOffGrid(needle, s, options.maskFromAlpha) : 1.0;
    keepAbove.push_back(s > 1 ? options.confidence - (1.0 - self) - 0.15 : options.confidence);
  }
  const Template& coarse = templates.front();
  const double work = static_cast<double>(area.width) / scale * area.height / scale * coarse.width * coarse.height;
  const unsigned threads = threadCount(options, work, area.height / scale);

  const GreyPlane plane =
      buildPlane(hay, area.x, area.y, area.width / scale, area.height / scale, scale, false, true, threads);
  ScoreMap map = scoreEverywhere(plane, coarse, threads, options);
  if (stopped(options)) return std::vector<ImageMatch>{};

  std::vector<ImageMatch> matches;
  if (scale == 1) {
    const float threshold = static_cast<float>(options.confidence);
    for (const Peak& p : peaksOf(map, threshold, 0, all ? options.maxMatches * 4 + 64 : 1)) {
      matches.push_back({{{area.x + p.x, area.y + p.y}, size}, p.score});
    }
    return keepSeparate(std::move(matches), all ? options.maxMatches : 1);
  }

  // The coarse pass only proposes: a true match scores lower there, by up
  // to what the needle loses against itself off the grid.
  const auto threshold = static_cast<float>(keepAbove.front());
  const std::vector<Peak> peaks = peaksOf(map, threshold, 8, all ? options.maxMatches * 4 + 256 : 512);
  std::vector<Candidate> refined(peaks.size());
  forEachBand(static_cast<std::int32_t>(peaks.size()), std::min<unsigned>(threads, static_cast<unsigned>(peaks.size() / 8 + 1)),
              [&](std::int32_t first, std::int32_t end) {
                for (std::int32_t i = first; i < end && !stopped(options); ++i) {
                  Candidate c{area.x + peaks[i].x * scale, area.y + peaks[i].y * scale, peaks[i].score};
                  std::int32_t s = scale;
                  for (std::size_t level = 1; level < templates.size(); ++level) {
                    s /= 2;
                    // From one block size to the next, the position is known to
                    // within a block of the coarser size either way.
                    c = refineAt(hay, needle, templates[level], s, c.x, c.y, 2, positions, simd);
                    if (c.score < keepAbove[level]) break;
                  }
                  refined[i] = c;
                }
              });
  if (stopped(options)) return std::vector<ImageMatch>{};
  for (const Candidate& c : refined) {
    if (c.score >= options.confidence) matches.push_back({{{c.x, c.y}, size}, c.score});
  }
  return keepSeparate(std::move(matches), all ? options.maxMatches : 1);
}

Result<std::vector<ImageMatch>> search(const Image& hay, const Image& needle, const ImageSearchOptions& options,
                                       bool all) {
  if (hay.width < 1 || hay.height < 1) return Error::invalidArgument("the image to search is empty");
  if (needle.width < 1 || needle.height < 1) return Error::invalidArgument("the image to find is empty");
  if (hay.pixels.size() < static_cast<std::size_t>(hay.width) * hay.height ||
      needle.pixels.size() < static_cast<std::size_t>(needle.width) * needle.height)
    return Error::invalidArgument("an image has fewer pixels than its size");
  if (!(options.confidence > 0 && options.confidence <= 1))
    return Error::invalidArgument("confidence must be above 0 and at most 1");
  if (options.maskFromAlpha && std::none_of(needle.pixels.begin(), needle.pixels.end(), opaque))
    return Error::invalidArgument("the image to find has no opaque pixel");

  Area area{0, 0, hay.width, hay.height};
  if (options.region) {
    const PhysicalRect& r = *options.region;
    const std::int64_t left = std::max<std::int64_t>(0, r.origin.x);
    const std::int64_t top = std::max<std::int64_t>(0, r.origin.y);
    const std::int64_t right = std::min<std::int64_t>(hay.width, std::int64_t{r.origin.x} + r.size.width);
    const std::int64_t bottom = std::min<std::int64_t>(hay.height, std::int64_t{r.origin.y} + r.size.height);
    if (right <= left || bottom <= top) return std::vector<ImageMatch>{};
    area = {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::int32_t>(right - left),
            static_cast<std::int32_t>(bottom - top)};
  }
  if (needle.width > area.width || needle.height > area.height) return std::vector<ImageMatch>{};
  const Area positions{area.x, area.y, area.width - needle.width + 1, area.height - needle.height + 1};
  if (options.confidence >= 1) return searchExact(hay, needle, positions, options, all);
  return searchCorrelated(hay, needle, area, positions, options, all);
}

}  // namespace

Result<std::optional<ImageMatch>> findImage(const Image& haystack, const Image& needle,
                                            const ImageSearchOptions& options) {
  auto matches = search(haystack, needle, options, false);
  if (!matches.ok()) return std::move(matches).error();
  if (matches->empty()) return std::optional<ImageMatch>{};
  return std::optional<ImageMatch>{matches->front()};
}

Result<std::vector<ImageMatch>> findAllImages(const Image& haystack, const Image& needle,
                                              const ImageSearchOptions& options) {
  return search(haystack, needle, options, true);
}

namespace image_search_internal {
void setPlainLoopsForTesting(bool plain) { plainLoopsForced.store(plain); }
bool usingSimdLoops() { return simdAvailable(); }
}  // namespace image_search_internal

}  // namespace kestrow
