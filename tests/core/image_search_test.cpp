#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/image_search.h"
#include "tests/core/search_scene.h"

namespace kestrow {
namespace {

using search_scene::blank;
using search_scene::desktop;
using search_scene::fill;
using search_scene::icon;
using search_scene::paste;

ImageSearchOptions withConfidence(double confidence) {
  ImageSearchOptions options;
  options.confidence = confidence;
  return options;
}

std::optional<ImageMatch> findOrFail(const Image& hay, const Image& needle, const ImageSearchOptions& options) {
  auto found = findImage(hay, needle, options);
  EXPECT_TRUE(found.ok()) << found.error().message;
  return found.ok() ? *found : std::nullopt;
}

std::vector<ImageMatch> findAllOrFail(const Image& hay, const Image& needle, const ImageSearchOptions& options) {
  auto found = findAllImages(hay, needle, options);
  EXPECT_TRUE(found.ok()) << found.error().message;
  return found.ok() ? *found : std::vector<ImageMatch>{};
}

Image adjusted(const Image& image, double contrast, int brightness) {
  Image out = image;
  for (Rgba& p : out.pixels) {
    p.r = search_scene::clampByte(static_cast<int>(p.r * contrast) + brightness);
    p.g = search_scene::clampByte(static_cast<int>(p.g * contrast) + brightness);
    p.b = search_scene::clampByte(static_cast<int>(p.b * contrast) + brightness);
  }
  return out;
}

// Runs the body with the plain loops and, where the machine has them, the
// SIMD ones: both must give the same answers.
template <typename Body>
void withEachLoopForm(Body&& body) {
  for (bool plain : {true, false}) {
    image_search_internal::setPlainLoopsForTesting(plain);
    SCOPED_TRACE(plain ? "plain loops" : "machine's loops");
    body();
  }
  image_search_internal::setPlainLoopsForTesting(false);
}

struct FindCase {
  std::string name;
  double confidence;
  double contrast;  // applied to the pasted needle only
  int brightness;
  std::int32_t coveredRows;  // of the needle's 64, painted over on screen
  bool expectFound;
};

// One screen, one icon pasted at (1211, 587); the search sees it changed as a
// screen would change it.
TEST(ImageSearchTest, FindsTheNeedleWhereItWasPastedOrReportsItAbsent) {
  const std::vector<FindCase> cases{
      {"exact", 1.0, 1.0, 0, 0, true},
      {"correlated, unchanged", 0.95, 1.0, 0, 0, true},
      {"correlated, brighter and flatter", 0.95, 0.7, 40, 0, true},
      {"exact refuses a brightness change", 1.0, 1.0, 3, 0, false},
      {"a fifth covered, loose confidence", 0.75, 1.0, 0, 13, true},
      {"a fifth covered, strict confidence", 0.97, 1.0, 0, 13, false},
  };
  const Image needle = icon(64);
  withEachLoopForm([&] {
    for (const FindCase& c : cases) {
      SCOPED_TRACE(c.name);
      Image screen = desktop(1920, 1080);
      paste(screen, adjusted(needle, c.contrast, c.brightness), 1211, 587);
      fill(screen, 1211, 587 + 64 - c.coveredRows, 64, c.coveredRows, {236, 236, 236, 255});
      const auto match = findOrFail(screen, needle, withConfidence(c.confidence));
      ASSERT_EQ(match.has_value(), c.expectFound);
      if (!match) continue;
      EXPECT_EQ(match->rect, (PhysicalRect{{1211, 587}, {64, 64}}));
      EXPECT_GE(match->confidence, c.confidence);
      EXPECT_LE(match->confidence, 1.0);
    }
  });
}

TEST(ImageSearchTest, AnAbsentNeedleIsNotFoundAtAnyUsualConfidence) {
  const Image screen = desktop(1280, 720);
  for (double confidence : {1.0, 0.9, 0.8}) {
    const auto match = findOrFail(screen, icon(48), withConfidence(confidence));
    EXPECT_FALSE(match.has_value()) << confidence << " found at " << match->rect.origin.x << "," << match->rect.origin.y;
  }
}

// Fifty copies of one icon and a few of another: every copy once, nothing else.
TEST(ImageSearchTest, FindAllReturnsEveryCopyOnceAndNoOther) {
  Image screen = desktop(1920, 1080);
  const Image needle = icon(40, 3);
  std::vector<PhysicalPoint> placed;
  for (std::int32_t i = 0; i < 50; ++i) {
    const PhysicalPoint at{30 + (i % 10) * 187 + (i / 10) * 3, 40 + (i / 10) * 205 + (i % 10)};
    paste(screen, needle, at.x, at.y);
    placed.push_back(at);
  }
  paste(screen, icon(40, 11), 1850, 1000);
  const auto byPosition = [](const PhysicalPoint& a, const PhysicalPoint& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; };
  std::sort(placed.begin(), placed.end(), byPosition);
  withEachLoopForm([&] {
    for (double confidence : {1.0, 0.9}) {
      SCOPED_TRACE(confidence);
      std::vector<PhysicalPoint> found;
      for (const ImageMatch& m : findAllOrFail(screen, needle, withConfidence(confidence))) found.push_back(m.rect.origin);
      std::sort(found.begin(), found.end(), byPosition);
      EXPECT_EQ(found, placed);
    }
  });
}

// Copies that overlap each other are reported as one.
TEST(ImageSearchTest, OverlappingMatchesAreMerged) {
  Image screen = blank(300, 200, {0, 0, 0, 255});
  const Image needle = icon(32);
  paste(screen, needle, 10, 10);
  paste(screen, needle, 150, 100);
  // A flat needle on a flat screen matches at every pixel: tiles, not one per pixel.
  const auto flat = findAllOrFail(blank(100, 100, {9, 9, 9, 255}), blank(10, 10, {9, 9, 9, 255}), withConfidence(1));
  EXPECT_EQ(flat.size(), 100u);
  for (std::size_t i = 0; i < flat.size(); ++i)
    for (std::size_t j = i + 1; j < flat.size(); ++j) {
      const auto& a = flat[i].rect;
      const auto& b = flat[j].rect;
      EXPECT_FALSE(a.origin.x < b.origin.x + 10 && b.origin.x < a.origin.x + 10 && a.origin.y < b.origin.y + 10 &&
                   b.origin.y < a.origin.y + 10);
    }
  for (double confidence : {1.0, 0.8}) {
    const auto all = findAllOrFail(screen, needle, withConfidence(confidence));
    ASSERT_EQ(all.size(), 2u) << confidence;
    EXPECT_EQ(all[0].rect.origin.x % 140, 10);
  }
}

// Transparent pixels of the needle are not compared: a cut-out icon is found
// on any background, and only its opaque part has to match.
TEST(ImageSearchTest, TheNeedlesAlphaIsAMask) {
  Image needle = icon(48);
  for (std::int32_t y = 0; y < 48; ++y)
    for (std::int32_t x = 0; x < 48; ++x)
      if ((x - 23.5) * (x - 23.5) + (y - 23.5) * (y - 23.5) > 24 * 24) needle.pixels[static_cast<std::size_t>(y) * 48 + x].a = 0;
  Image screen = desktop(800, 600);
  paste(screen, needle, 500, 300);
  withEachLoopForm([&] {
    for (double confidence : {1.0, 0.95}) {
      const auto match = findOrFail(screen, needle, withConfidence(confidence));
      ASSERT_TRUE(match.has_value()) << confidence;
      EXPECT_EQ(match->rect.origin, (PhysicalPoint{500, 300}));
      ImageSearchOptions unmasked = withConfidence(confidence);
      unmasked.maskFromAlpha = false;
      EXPECT_FALSE(findOrFail(screen, needle, unmasked).has_value()) << confidence;
    }
  });
}

// A needle whose only pattern is finer than the coarse pass's blocks (one
// pixel stripes) is still found.
TEST(ImageSearchTest, FindsNeedlesWhosePatternIsFinerThanTheCoarseBlocks) {
  Image needle = blank(64, 64, {});
  for (std::int32_t y = 0; y < 64; ++y)
    for (std::int32_t x = 0; x < 64; ++x)
      needle.pixels[static_cast<std::size_t>(y) * 64 + x] =
          (x + y) % 2 == 0 ? Rgba{250, 250, 250, 255} : Rgba{static_cast<std::uint8_t>(x * 3), 20, 20, 255};
  Image screen = desktop(1000, 700);
  paste(screen, needle, 333, 222);
  const auto match = findOrFail(screen, needle, withConfidence(0.9));
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(match->rect.origin, (PhysicalPoint{333, 222}));
}

TEST(ImageSearchTest, TheRegionLimitsWhereTheWholeNeedleMayLie) {
  Image screen = desktop(800, 600);
  const Image needle = icon(32);
  paste(screen, needle, 100, 100);
  paste(screen, needle, 600, 400);
  for (double confidence : {1.0, 0.9}) {
    SCOPED_TRACE(confidence);
    ImageSearchOptions options = withConfidence(confidence);
    options.region = PhysicalRect{{300, 200}, {332, 232}};  // holds the second copy exactly
    auto match = findOrFail(screen, needle, options);
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->rect.origin, (PhysicalPoint{600, 400}));  // in the image's pixels
    options.region = PhysicalRect{{300, 200}, {331, 232}};  // one column short
    EXPECT_FALSE(findOrFail(screen, needle, options).has_value());
    options.region = PhysicalRect{{-50, -50}, {190, 190}};  // clipped to the image
    match = findOrFail(screen, needle, options);
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->rect.origin, (PhysicalPoint{100, 100}));
    options.region = PhysicalRect{{900, 0}, {100, 100}};  // off the image
    EXPECT_FALSE(findOrFail(screen, needle, options).has_value());
  }
  EXPECT_FALSE(findOrFail(icon(16), icon(32), withConfidence(1)).has_value());
}

TEST(ImageSearchTest, OneThreadAndAllThreadsAgree) {
  Image screen = desktop(1920, 1080, 5);
  const Image needle = icon(64, 9);
  for (std::int32_t i = 0; i < 6; ++i) paste(screen, needle, 100 + i * 300, 50 + i * 170);
  for (double confidence : {1.0, 0.85}) {
    ImageSearchOptions one = withConfidence(confidence), all = withConfidence(confidence);
    one.threads = 1;
    all.threads = 8;
    const auto a = findAllOrFail(screen, needle, one);
    const auto b = findAllOrFail(screen, needle, all);
    ASSERT_EQ(a.size(), 6u);
    ASSERT_EQ(b.size(), a.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].rect, b[i].rect);
    const auto best = findOrFail(screen, needle, all);
    ASSERT_TRUE(best.has_value());
    EXPECT_EQ(best->rect, a[0].rect);
  }
}

TEST(ImageSearchTest, FlatNeedlesMatchFlatAreasOfTheirGrey) {
  Image screen = desktop(400, 300);
  fill(screen, 200, 100, 50, 40, {120, 120, 120, 255});
  const auto match = findOrFail(screen, blank(30, 20, {120, 120, 120, 255}), withConfidence(0.99));
  ASSERT_TRUE(match.has_value());
  EXPECT_GE(match->rect.origin.x, 200);
  EXPECT_LE(match->rect.origin.x + 30, 250);
  EXPECT_FALSE(findOrFail(screen, blank(30, 20, {10, 60, 10, 255}), withConfidence(0.99)).has_value());
}

TEST(ImageSearchTest, ACancelledSearchEndsWithoutAMatch) {
  Image screen = desktop(1920, 1080);
  paste(screen, icon(64), 10, 10);
  StopToken stop;
  stop.cancel();
  ImageSearchOptions options = withConfidence(0.9);
  options.stop = &stop;
  EXPECT_FALSE(findOrFail(screen, icon(64), options).has_value());
}

TEST(ImageSearchTest, RefusesWhatCannotBeSearched) {
  Image transparent = blank(8, 8, {1, 2, 3, 0});
  Image shortPixels = icon(8);
  shortPixels.pixels.resize(10);
  const Image screen = desktop(100, 100);
  struct Case {
    const char* name;
    const Image& hay;
    const Image& needle;
    double confidence;
  };
  const Image empty;
  for (const Case& c : {Case{"empty needle", screen, empty, 1}, Case{"empty screen", empty, screen, 1},
                        Case{"confidence 0", screen, transparent, 0}, Case{"confidence above 1", screen, icon(8), 1.01},
                        Case{"confidence NaN", screen, icon(8), std::nan("")},
                        Case{"no opaque pixel", screen, transparent, 0.9}, Case{"pixels missing", screen, shortPixels, 1}}) {
    auto found = findImage(c.hay, c.needle, withConfidence(c.confidence));
    ASSERT_FALSE(found.ok()) << c.name;
    EXPECT_EQ(found.error().code, ErrorCode::InvalidArgument) << c.name;
  }
}

}  // namespace
}  // namespace kestrow
