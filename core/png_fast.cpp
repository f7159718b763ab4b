#include "core/png_fast.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrow::png {
namespace {

// Level 6 of libdeflate: measured on 1920x1080 screenshots as the lowest
// level whose files stay within a tenth of LodePNG's default size.
constexpr int kCompressionLevel = 6;
// Below this many filtered bytes a band is not worth a thread of its own.
constexpr std::size_t kMinBandBytes = 256 * 1024;
constexpr unsigned kMaxBands = 16;

constexpr std::uint8_t kFilterSub = 1;
constexpr std::uint8_t kFilterUp = 2;

// ---- Row filters -----------------------------------------------------------

// Sum of |a[i] - b[i]|: how large the bytes of a filter that subtracts b
// from a come out, the usual measure for picking a PNG filter.
std::uint64_t sumOfDifferences(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  std::uint64_t sum = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  __m128i acc = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(va, vb));
  }
  sum = static_cast<std::uint64_t>(_mm_cvtsi128_si64(acc)) +
        static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
#endif
  for (; i < n; ++i) sum += static_cast<std::uint64_t>(a[i] > b[i] ? a[i] - b[i] : b[i] - a[i]);
  return sum;
}

// out[i] = a[i] - b[i], modulo 256.
void subtractBytes(std::uint8_t* out, const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(va, vb));
  }
#endif
  for (; i < n; ++i) out[i] = static_cast<std::uint8_t>(a[i] - b[i]);
}

// One filtered row: its filter byte, then stride bytes. The first row has
// no row above; Up then is the same as no filter.
void filterRow(const std::uint8_t* row, const std::uint8_t* above, std::size_t stride, std::uint8_t* out) {
  static const std::array<std::uint8_t, 4> kZeroPixel{};
  std::uint64_t upCost = 0;
  if (above != nullptr) {
    upCost = sumOfDifferences(row, above, stride);
  } else {
    for (std::size_t i = 0; i < stride; ++i) upCost += row[i];
  }
  std::uint64_t subCost = sumOfDifferences(row, kZeroPixel.data(), 4) + sumOfDifferences(row + 4, row, stride - 4);
  if (upCost <= subCost) {
    out[0] = kFilterUp;
    if (above != nullptr) {
      subtractBytes(out + 1, row, above, stride);
    } else {
      std::memcpy(out + 1, row, stride);
    }
  } else {
    out[0] = kFilterSub;
    std::memcpy(out + 1, row, 4);
    subtractBytes(out + 5, row + 4, row, stride - 4);
  }
}

// ---- Reading a deflate stream's block structure ------------------------------

class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> data) : data_(data) {}

  bool take(unsigned n, std::uint32_t& value) {
    if (!ensure(n)) return false;
    value = static_cast<std::uint32_t>(buffer_ & ((std::uint64_t{1} << n) - 1));
    drop(n);
    return true;
  }
  // Up to 16 upcoming bits, zero beyond the end of the data.
  std::uint32_t peek16() {
    ensure(16);
    return static_cast<std::uint32_t>(buffer_ & 0xFFFF);
  }
  bool skip(std::uint64_t n) {
    while (n > 32) {
      std::uint32_t ignored = 0;
      if (!take(32, ignored)) return false;
      n -= 32;
    }
    std::uint32_t ignored = 0;
    return take(static_cast<unsigned>(n), ignored);
  }
  bool alignToByte() { return skip((8 - position_ % 8) % 8); }
  std::uint64_t position() const { return position_; }
  std::uint64_t available() const { return std::uint64_t{data_.size()} * 8 - position_; }

 private:
  bool ensure(unsigned n) {
    while (count_ <= 56 && next_ < data_.size()) {
      buffer_ |= std::uint64_t{data_[next_++]} << count_;
      count_ += 8;
    }
    return count_ >= n;
  }
  void drop(unsigned n) {
    buffer_ = n >= 64 ? 0 : buffer_ >> n;
    count_ -= n;
    position_ += n;
  }

  std::span<const std::uint8_t> data_;
  std::uint64_t buffer_ = 0;
  unsigned count_ = 0;
  std::size_t next_ = 0;
  std::uint64_t position_ = 0;
};

constexpr unsigned kMaxCodeLength = 15;
constexpr unsigned kFastBits = 10;

// A canonical Huffman code: a table for codes up to kFastBits long and the
// counts and sorted symbols for the rest.
struct HuffmanCode {
  std::array<std::uint16_t, kMaxCodeLength + 1> counts{};
  std::array<std::uint16_t, 320> symbols{};
  std::array<std::uint16_t, 1u << kFastBits> fast{};  // symbol << 4 | length; 0: not in the table

  bool build(const std::uint8_t* lengths, unsigned n) {
    counts.fill(0);
    fast.fill(0);
    for (unsigned s = 0; s < n; ++s) ++counts[lengths[s]];
    counts[0] = 0;
    int left = 1;
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
      left = left * 2 - counts[len];
      if (left < 0) return false;  // over-subscribed
    }
    std::array<std::uint16_t, kMaxCodeLength + 2> offsets{};
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) offsets[len + 1] = offsets[len] + counts[len];
    std::array<std::uint16_t, kMaxCodeLength + 2> next = offsets;
    for (unsigned s = 0; s < n; ++s) {
      if (lengths[s] != 0) symbols[next[lengths[s]]++] = static_cast<std::uint16_t>(s);
    }
    // Codes are assigned in (length, symbol) order; the stream carries each
    // code's bits first bit first, so the table is indexed by reversed codes.
    unsigned code = 0;
    unsigned index = 0;
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
      for (unsigned i = 0; i < counts[len]; ++i, ++code, ++index) {
        if (len > kFastBits) continue;
        unsigned reversed = 0;
        for (unsigned b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
        for (unsigned fill = reversed; fill < (1u << kFastBits); fill += 1u << len) {
          fast[fill] = static_cast<std::uint16_t>(symbols[index] << 4 | len);
        }
      }
      code <<= 1;
    }
    return true;
  }

  int decode(BitReader& in) const {
    const std::uint32_t bits = in.peek16();
    if (const std::uint16_t entry = fast[bits & ((1u << kFastBits) - 1)]; entry != 0) {
      const unsigned len = entry & 15u;
      if (in.available() < len) return -1;
      (void)in.skip(len);
      return entry >> 4;
    }
    int code = 0;
    int first = 0;
    int index = 0;
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
      code |= static_cast<int>((bits >> (len - 1)) & 1u);
      const int count = counts[len];
      if (code - count < first) {
        if (in.available() < len) return -1;
        (void)in.skip(len);
        return symbols[static_cast<std::size_t>(index + (code - first))];
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return -1;
  }
};

constexpr std::array<std::uint8_t, 29> kLengthExtraBits{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                        2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint8_t, 30> kDistanceExtraBits{0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                          6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

bool skipCompressedBlock(BitReader& in, const HuffmanCode& literals, const HuffmanCode& distances) {
  for (;;) {
    const int symbol = literals.decode(in);
    if (symbol < 0 || symbol > 285) return false;
    if (symbol < 256) continue;
    if (symbol == 256) return true;
    if (!in.skip(kLengthExtraBits[static_cast<std::size_t>(symbol - 257)])) return false;
    const int distance = distances.decode(in);
    if (distance < 0 || distance > 29) return false;
    if (!in.skip(kDistanceExtraBits[static_cast<std::size_t>(distance)])) return false;
  }
}

bool readDynamicCodes(BitReader& in, HuffmanCode& literals, HuffmanCode& distances) {
  std::uint32_t hlit = 0, hdist = 0, hclen = 0;
  if (!in.take(5, hlit) || !in.take(5, hdist) || !in.take(4, hclen)) return false;
  hlit += 257;
  hdist += 1;
  hclen += 4;
  if (hlit > 286 || hdist > 30) return false;
  static constexpr std::array<std::uint8_t, 19> kOrder{16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  std::array<std::uint8_t, 19> codeLengthLengths{};
  for (std::uint32_t i = 0; i < hclen; ++i) {
    std::uint32_t len = 0;
    if (!in.take(3, len)) return false;
    codeLengthLengths[kOrder[i]] = static_cast<std::uint8_t>(len);
  }
  HuffmanCode codeLengths;
  if (!codeLengths.build(codeLengthLengths.data(), 19)) return false;
  std::array<std::uint8_t, 286 + 30> lengths{};
  std::uint32_t filled = 0;
  while (filled < hlit + hdist) {
    const int symbol = codeLengths.decode(in);
    if (symbol < 0) return false;
    if (symbol < 16) {
      lengths[filled++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    std::uint32_t repeat = 0;
    std::uint8_t value = 0;
    if (symbol == 16) {
      if (filled == 0 || !in.take(2, repeat)) return false;
      value = lengths[filled - 1];
      repeat += 3;
    } else if (symbol == 17) {
      if (!in.take(3, repeat)) return false;
      repeat += 3;
    } else {
      if (!in.take(7, repeat)) return false;
      repeat += 11;
    }
    if (filled + repeat > hlit + hdist) return false;
    while (repeat-- > 0) lengths[filled++] = value;
  }
  if (lengths[256] == 0) return false;  // no end-of-block code
  return literals.build(lengths.data(), hlit) && distances.build(lengths.data() + hlit, hdist);
}

const std::pair<HuffmanCode, HuffmanCode>& fixedCodes() {
  static const auto codes = [] {
    std::pair<HuffmanCode, HuffmanCode> built;
    std::array<std::uint8_t, 288> lengths{};
    std::fill(lengths.begin(), lengths.begin() + 144, std::uint8_t{8});
    std::fill(lengths.begin() + 144, lengths.begin() + 256, std::uint8_t{9});
    std::fill(lengths.begin() + 256, lengths.begin() + 280, std::uint8_t{7});
    std::fill(lengths.begin() + 280, lengths.end(), std::uint8_t{8});
    (void)built.first.build(lengths.data(), 288);
    std::array<std::uint8_t, 30> distanceLengths{};
    distanceLengths.fill(5);
    (void)built.second.build(distanceLengths.data(), 30);
    return built;
  }();
  return codes;
}

// ---- Writing ------------------------------------------------------------------

// Appends a band's deflate stream to the IDAT data, which ends on a byte
// boundary. A band that is not the last loses its final-block mark and is
// followed by an empty stored block, whose padding brings the next band to
// a byte boundary again: bands are then copied whole, and stored blocks
// inside them keep the alignment they were written with.
void appendBand(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> stream, const DeflateStreamEnds& ends,
                bool last) {
  const std::size_t start = out.size();
  const std::size_t usedBytes = static_cast<std::size_t>((ends.endBit + 7) / 8);
  out.insert(out.end(), stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(usedBytes));
  const unsigned usedInLastByte = static_cast<unsigned>(ends.endBit % 8);
  if (usedInLastByte != 0) out.back() = static_cast<std::uint8_t>(out.back() & ((1u << usedInLastByte) - 1));
  if (last) return;
  out[start + static_cast<std::size_t>(ends.finalBlockBit / 8)] &=
      static_cast<std::uint8_t>(~(1u << (ends.finalBlockBit % 8)));
  // The stored block's three header bits (not final, type 0) are zero; they
  // fit in the last byte when five or fewer of its bits are used.
  if (usedInLastByte == 0 || usedInLastByte > 5) out.push_back(0);
  out.insert(out.end(), {0x00, 0x00, 0xFF, 0xFF});  // LEN 0, NLEN ~0
}

void appendBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 24));
  out.push_back(static_cast<std::uint8_t>(value >> 16));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// Closes the chunk whose length field starts at lengthAt.
void finishChunk(std::vector<std::uint8_t>& out, std::size_t lengthAt) {
  const std::size_t dataLength = out.size() - lengthAt - 8;
  const auto length = static_cast<std::uint32_t>(dataLength);
  out[lengthAt] = static_cast<std::uint8_t>(length >> 24);
  out[lengthAt + 1] = static_cast<std::uint8_t>(length >> 16);
  out[lengthAt + 2] = static_cast<std::uint8_t>(length >> 8);
  out[lengthAt + 3] = static_cast<std::uint8_t>(length);
  const std::uint32_t crc = libdeflate_crc32(0, out.data() + lengthAt + 4, dataLength + 4);
  appendBigEndian32(out, crc);
}

std::size_t beginChunk(std::vector<std::uint8_t>& out, const char (&type)[5]) {
  const std::size_t lengthAt = out.size();
  appendBigEndian32(out, 0);
  out.insert(out.end(), type, type + 4);
  return lengthAt;
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

// One band of rows, filtered and compressed as a raw deflate stream.
struct Band {
  std::uint32_t firstRow = 0;
  std::uint32_t rowCount = 0;
  std::uint64_t filteredBytes = 0;
  std::uint32_t adler = 1;
  std::vector<std::uint8_t> deflated;
  DeflateStreamEnds ends;
  bool ok = false;
};

void encodeBand(std::span<const std::uint8_t> rgba, std::size_t stride, Band& band) noexcept {
  try {
    std::vector<std::uint8_t> filtered((stride + 1) * band.rowCount);
    for (std::uint32_t r = 0; r < band.rowCount; ++r) {
      const std::size_t y = band.firstRow + r;
      const std::uint8_t* row = rgba.data() + y * stride;
      filterRow(row, y == 0 ? nullptr : row - stride, stride, filtered.data() + r * (stride + 1));
    }
    band.filteredBytes = filtered.size();
    band.adler = libdeflate_adler32(1, filtered.data(), filtered.size());
    Compressor compressor(libdeflate_alloc_compressor(kCompressionLevel));
    if (!compressor) return;
    band.deflated.resize(libdeflate_deflate_compress_bound(compressor.get(), filtered.size()));
    const std::size_t written = libdeflate_deflate_compress(compressor.get(), filtered.data(), filtered.size(),
                                                            band.deflated.data(), band.deflated.size());
    if (written == 0) return;
    band.deflated.resize(written);
    band.ok = findDeflateStreamEnds(band.deflated, band.ends);
  } catch (const std::exception&) {
    band.ok = false;
  }
}

}  // namespace

bool findDeflateStreamEnds(std::span<const std::uint8_t> stream, DeflateStreamEnds& ends) {
  BitReader in(stream);
  for (;;) {
    const std::uint64_t blockStart = in.position();
    std::uint32_t final = 0, type = 0;
    if (!in.take(1, final) || !in.take(2, type)) return false;
    if (type == 0) {
      std::uint32_t length = 0, complement = 0;
      if (!in.alignToByte() || !in.take(16, length) || !in.take(16, complement)) return false;
      if ((length ^ 0xFFFFu) != complement || !in.skip(std::uint64_t{length} * 8)) return false;
    } else if (type == 1) {
      const auto& fixed = fixedCodes();
      if (!skipCompressedBlock(in, fixed.first, fixed.second)) return false;
    } else if (type == 2) {
      HuffmanCode literals, distances;
      if (!readDynamicCodes(in, literals, distances) || !skipCompressedBlock(in, literals, distances)) return false;
    } else {
      return false;
    }
    if (final != 0) {
      ends.finalBlockBit = blockStart;
      ends.endBit = in.position();
      return true;
    }
  }
}

std::uint32_t combineAdler32(std::uint32_t adlerA, std::uint32_t adlerB, std::uint64_t lengthB) {
  constexpr std::uint64_t kBase = 65521;
  const std::uint64_t remainder = lengthB % kBase;
  std::uint64_t sum1 = adlerA & 0xFFFF;
  std::uint64_t sum2 = (remainder * sum1) % kBase;
  sum1 += (adlerB & 0xFFFF) + kBase - 1;
  sum2 += (adlerA >> 16) + (adlerB >> 16) + kBase - remainder;
  if (sum1 >= kBase) sum1 -= kBase;
  if (sum1 >= kBase) sum1 -= kBase;
  if (sum2 >= (kBase << 1)) sum2 -= (kBase << 1);
  if (sum2 >= kBase) sum2 -= kBase;
  return static_cast<std::uint32_t>(sum2 << 16 | sum1);
}

Result<std::vector<std::uint8_t>> encodeFast(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                             std::uint32_t height, unsigned threads) {
  const std::size_t stride = std::size_t{width} * 4;
  const std::uint64_t filteredTotal = std::uint64_t{stride + 1} * height;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  // Bands are cut by size, not by thread count, and threads take the next
  // band as they finish one: content is rarely even (a noisy photo beside
  // flat panels), and equal shares would leave one thread with the work.
  const auto byBytes = static_cast<unsigned>(std::max<std::uint64_t>(1, filteredTotal / kMinBandBytes));
  const unsigned bandCount = std::min({kMaxBands, byBytes, height});

  std::vector<Band> bands(bandCount);
  for (unsigned b = 0; b < bandCount; ++b) {
    bands[b].firstRow = static_cast<std::uint32_t>(std::uint64_t{height} * b / bandCount);
    const auto nextRow = static_cast<std::uint32_t>(std::uint64_t{height} * (b + 1) / bandCount);
    bands[b].rowCount = nextRow - bands[b].firstRow;
  }
  std::atomic<unsigned> nextBand{0};
  const auto work = [&] {
    for (unsigned b = nextBand.fetch_add(1); b < bandCount; b = nextBand.fetch_add(1)) encodeBand(rgba, stride, bands[b]);
  };
  // This thread works too; a thread that cannot be started is simply not
  // there to help.
  std::vector<std::thread> workers;
  const unsigned helpers = std::min(threads, bandCount) - 1;
  for (unsigned t = 0; t < helpers; ++t) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (std::thread& worker : workers) worker.join();
  for (const Band& band : bands) {
    if (!band.ok) return Error::encodeFailed("compression failed");
  }

  std::size_t deflatedTotal = 0;
  for (const Band& band : bands) deflatedTotal += band.deflated.size();
  std::vector<std::uint8_t> out;
  out.reserve(deflatedTotal + 128);
  static constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  out.insert(out.end(), kSignature.begin(), kSignature.end());

  std::size_t chunk = beginChunk(out, "IHDR");
  appendBigEndian32(out, width);
  appendBigEndian32(out, height);
  out.insert(out.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, adaptive filters, no interlace
  finishChunk(out, chunk);

  chunk = beginChunk(out, "IDAT");
  out.insert(out.end(), {0x78, 0x9C});  // deflate with a 32 KiB window, no dictionary
  for (std::size_t b = 0; b < bands.size(); ++b) {
    appendBand(out, bands[b].deflated, bands[b].ends, b + 1 == bands.size());
  }
  std::uint32_t adler = bands[0].adler;
  for (std::size_t b = 1; b < bands.size(); ++b) adler = combineAdler32(adler, bands[b].adler, bands[b].filteredBytes);
  appendBigEndian32(out, adler);
  if (out.size() - chunk - 8 > 0x7FFFFFFFu) return Error::encodeFailed("image data too large for one PNG chunk");
  finishChunk(out, chunk);

  chunk = beginChunk(out, "IEND");
  finishChunk(out, chunk);
  return out;
}

}  // namespace kestrow::png
