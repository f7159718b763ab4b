#include "mac/display_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrow::mac {
namespace {

struct Rounding {
  double value;
  std::int32_t expected;
};

TEST(DisplayGeometry, RoundsHalvesAwayFromZeroAndSaturates) {
  const Rounding cases[] = {
      {2.5, 3},           {-4.5, -5},         {-1921.5, -1922},  {0.5, 1},   {-0.5, -1},
      {2.4999, 2},        {-2.4999, -2},      {0.0, 0},          {1e10, std::numeric_limits<std::int32_t>::max()},
      {-1e10, std::numeric_limits<std::int32_t>::min()},         {std::nan(""), 0},
  };
  for (const Rounding& c : cases) {
    EXPECT_EQ(roundHalfAwayFromZero(c.value), c.expected) << c.value;
  }
}

TEST(DisplayGeometry, ScaleFromModeWidthsFallsBackToOneWithoutPointWidth) {
  EXPECT_DOUBLE_EQ(scaleFromModeWidths(3024, 1512), 2.0);
  EXPECT_DOUBLE_EQ(scaleFromModeWidths(1920, 1280), 1.5);
  EXPECT_DOUBLE_EQ(scaleFromModeWidths(1920, 0), 1.0);
}

struct Scaling {
  LogicalRect logical;
  double scale;
  PhysicalRect expected;
};

TEST(DisplayGeometry, PhysicalBoundsScaleEachComponentOnItsOwn) {
  const Scaling cases[] = {
      {{{0, 0}, {1512, 982}}, 2.0, {{0, 0}, {3024, 1964}}},
      {{{-1281, 0}, {1280, 800}}, 1.5, {{-1922, 0}, {1920, 1200}}},
      {{{0.5, 0}, {800, 600}}, 1.0, {{1, 0}, {800, 600}}},
      // width 4.5 -> 5, although the rounded edges 2 and 6 are only 4 apart
      {{{0.5, -0.5}, {1.5, 1.5}}, 3.0, {{2, -2}, {5, 5}}},
  };
  for (const Scaling& c : cases) {
    EXPECT_EQ(physicalFromLogical(c.logical, c.scale), c.expected)
        << c.logical.origin.x << "," << c.logical.origin.y << " x" << c.scale;
  }
}

TEST(DisplayGeometry, OnlyAnExactMatchOfPhysicalBoundsSelectsAWholeDisplay) {
  std::vector<DisplayEntry> displays(3);
  displays[0].displayId = 1;
  displays[0].monitor.physicalBounds = {{0, 0}, {3024, 1964}};
  displays[1].displayId = 5;
  displays[1].monitor.physicalBounds = {{-1920, 0}, {1920, 1080}};
  displays[2].displayId = 9;  // mirrors display 5: the first in list order wins
  displays[2].monitor.physicalBounds = {{-1920, 0}, {1920, 1080}};

  EXPECT_EQ(displayCoveredExactly(displays, {{0, 0}, {3024, 1964}}), 1u);
  EXPECT_EQ(displayCoveredExactly(displays, {{-1920, 0}, {1920, 1080}}), 5u);
  EXPECT_EQ(displayCoveredExactly(displays, {{0, 0}, {3023, 1964}}), std::nullopt);
  EXPECT_EQ(displayCoveredExactly(displays, {{1, 0}, {3024, 1964}}), std::nullopt);
  EXPECT_EQ(displayCoveredExactly(displays, {{0, 0}, {3024, 1963}}), std::nullopt);
  EXPECT_EQ(displayCoveredExactly({}, {{0, 0}, {3024, 1964}}), std::nullopt);
}

TEST(DisplayGeometry, RegionInPointsKeepsFractionsAndSigns) {
  const LogicalRect half = regionInPoints({{101, 51}, {3, 3}}, 2.0);
  EXPECT_DOUBLE_EQ(half.origin.x, 50.5);
  EXPECT_DOUBLE_EQ(half.origin.y, 25.5);
  EXPECT_DOUBLE_EQ(half.size.width, 1.5);
  EXPECT_DOUBLE_EQ(half.size.height, 1.5);

  const LogicalRect left = regionInPoints({{-1921, -3}, {10, 4}}, 2.0);
  EXPECT_DOUBLE_EQ(left.origin.x, -960.5);
  EXPECT_DOUBLE_EQ(left.origin.y, -1.5);
}

}  // namespace
}  // namespace kestrow::mac
