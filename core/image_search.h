// Finding a smaller image (the needle) inside a larger one (the haystack),
// such as an icon or a button in a screen capture. Platform-neutral: works
// on any two Images, whatever produced them.
//
// Two ways of comparing:
// - confidence 1: exact pixels. Every compared needle pixel has the same
//   red, green and blue as the haystack pixel under it (alpha is not
//   compared). The match's confidence is 1.
// - confidence below 1: normalised cross-correlation of grey values
//   (luma, 0.299 R + 0.587 G + 0.114 B), the mean of each side taken away
//   first, so a match survives a change of brightness or contrast. The
//   confidence of a position is that correlation, -1 to 1 (1: the same
//   picture up to brightness and contrast). Grey means colours of the same
//   brightness are not told apart. A needle of one flat grey has no
//   pattern to correlate: it matches flat areas, with confidence 1 minus
//   the difference of the two greys over 255, and nothing else.
//
// The mask: with maskFromAlpha (the default), needle pixels whose alpha is
// below 128 are not compared at all, so a needle cut out with transparent
// corners matches whatever lies behind them. A needle with no pixel of
// alpha 128 or more is refused.
//
// Correlation is computed coarse to fine: for needles of 24 pixels or more
// on each side, both images are shrunk by averaging blocks of 2, 4 or 8
// pixels, the shrunk needle is correlated everywhere, and the promising
// positions (and the best few, whatever their score) are measured again at
// full size around where they were found, through each block size in
// turn. Confidences reported are always full-size ones. A needle that loses
// most of its contrast when shrunk (its pattern is in one-pixel details,
// such as fine stripes) is searched with smaller blocks, down to single
// pixels: still found, but more slowly.
//
// Large haystacks are split into bands searched on threads of their own.
// The inner loops have an AVX2 form, chosen at run time on x86-64 machines
// that have it, and a plain one everywhere else; both give the same
// positions.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/error.h"
#include "core/image.h"
#include "core/pause.h"
#include "core/types.h"

namespace kestrow {

struct ImageMatch {
  PhysicalRect rect;        // in the haystack's pixels
  double confidence = 0;    // 1 for an exact match
};

struct ImageSearchOptions {
  // (0, 1]; 1 asks for exact pixels.
  double confidence = 0.99;
  // Where to look, in the haystack's pixels; clipped to the haystack. The
  // whole haystack when empty.
  std::optional<PhysicalRect> region;
  bool maskFromAlpha = true;
  // 0: as many as the machine has (and the haystack is worth); 1: this
  // thread only.
  unsigned threads = 0;
  // findAll returns at most this many matches, the best ones.
  std::size_t maxMatches = 1000;
  // Checked between bands; a cancelled search ends with no match.
  const StopToken* stop = nullptr;
};

// The best match at or above options.confidence; empty when there is none
// (also when the needle is larger than the region). Errors: an empty image,
// a confidence outside (0, 1], a needle without an opaque pixel.
Result<std::optional<ImageMatch>> findImage(const Image& haystack, const Image& needle,
                                            const ImageSearchOptions& options);

// Every match at or above options.confidence, best first; of matches whose
// rectangles overlap only the best is kept.
Result<std::vector<ImageMatch>> findAllImages(const Image& haystack, const Image& needle,
                                              const ImageSearchOptions& options);

namespace image_search_internal {
// Forces the plain loops (true) or lets the machine choose (false), for the
// tests that hold both forms to the same answers. Not for use during a search.
void setPlainLoopsForTesting(bool plain);
// Whether the AVX2 loops are in use.
bool usingSimdLoops();
}  // namespace image_search_internal

}  // namespace kestrow
