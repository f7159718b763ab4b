#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/internal.h"
#include "core/keyboard.h"
#include "tests/fake/fake_backend.h"

namespace kestrow {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The pauses typing should take, computed here without the library: the
// standard MT19937-64 (std::mt19937_64 has its parameters and seeding), the
// polar method written out pair by pair, llround for halves away from zero.
std::vector<std::int64_t> referencePauses(const HumanTypingOptions& o, std::size_t characters) {
  std::mt19937_64 generator(o.seed);
  std::vector<double> deviates;
  while (deviates.size() < characters) {
    const double a = 2.0 * std::ldexp(static_cast<double>(generator()), -64) - 1.0;
    const double b = 2.0 * std::ldexp(static_cast<double>(generator()), -64) - 1.0;
    const double s = a * a + b * b;
    if (s == 0.0 || s > 1.0) continue;
    const double scale = std::sqrt(-2.0 * std::log(s) / s);
    deviates.push_back(a * scale);
    deviates.push_back(b * scale);
  }
  std::vector<std::int64_t> pauses;
  for (std::size_t i = 0; i < characters; ++i) {
    const double v = static_cast<double>(o.meanDelayMs) + static_cast<double>(o.delayStdDevMs) * deviates[i];
    std::int64_t d = std::llround(v);
    if (d < o.minDelayMs) {
      d = o.minDelayMs;
    } else if (d > o.maxDelayMs) {
      d = o.maxDelayMs;
    }
    pauses.push_back(d);
  }
  return pauses;
}

std::vector<std::string> expectedCalls(const std::string& asciiText, const std::vector<std::int64_t>& pauses) {
  std::vector<std::string> calls;
  for (std::size_t i = 0; i < asciiText.size(); ++i) {
    calls.push_back("typeUnicode " + std::to_string(static_cast<unsigned>(asciiText[i])));
    if (pauses[i] >= 1) calls.push_back("pause " + std::to_string(pauses[i]) + "ms");
  }
  return calls;
}

std::vector<std::string> pausesOnly(const std::vector<std::string>& calls) {
  std::vector<std::string> pauses;
  for (const std::string& call : calls) {
    if (call.rfind("pause ", 0) == 0) pauses.push_back(call);
  }
  return pauses;
}

class HumanTypingTest : public ::testing::Test {
 protected:
  CallLog log;
  RecordPauses recordPauses{log};
  FakeKeyboard fake{log};
  Keyboard keyboard{&fake};
};

TEST_F(HumanTypingTest, FixedSeedGivesTheReferencePausesEveryTime) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const HumanTypingOptions cases[] = {
      {80, 25, 30, 200, 42},
      {80, 25, 30, 200, 0x9E3779B97F4A7C15ull},
      {0, 40, kMin, kMax, 7},    // negative draws: no pause after those characters
      {-3, 0, 0, 100, 7},        // every draw -3, clamped to 0: no pause at all
      {75, 50, 100, 50, 1234},   // swapped bounds: below 100 gives 100, above 50 gives 50
      {50, 0, 30, 200, 99},      // no deviation: the mean every time
  };
  const std::string text = "Hello, w0rld!\n";  // odd-sized pairs: 14 characters, 7 pairs
  for (const HumanTypingOptions& options : cases) {
    const auto expected = expectedCalls(text, referencePauses(options, text.size()));
    for (int run = 0; run < 2; ++run) {
      log.clear();
      ASSERT_TRUE(keyboard.typeTextHumanLike(text, options).ok());
      EXPECT_EQ(log.calls(), expected) << "seed " << options.seed << " run " << run;
    }
  }
}

TEST_F(HumanTypingTest, DefaultOptionsStayWithinTheirBounds) {
  HumanTypingOptions options;
  options.seed = 5;
  ASSERT_TRUE(keyboard.typeTextHumanLike(std::string(200, 'x'), options).ok());
  const auto pauses = pausesOnly(log.calls());
  ASSERT_EQ(pauses.size(), 200u);
  for (const std::string& pause : pauses) {
    const int ms = std::stoi(pause.substr(6));
    EXPECT_GE(ms, 30) << pause;
    EXPECT_LE(ms, 200) << pause;
  }
}

TEST_F(HumanTypingTest, SeedZeroDrawsAFreshSeedEachCall) {
  const HumanTypingOptions options{1000, 1000, 1, 1'000'000, 0};
  const std::string text(16, 'z');
  ASSERT_TRUE(keyboard.typeTextHumanLike(text, options).ok());
  const auto first = pausesOnly(log.calls());
  log.clear();
  ASSERT_TRUE(keyboard.typeTextHumanLike(text, options).ok());
  const auto second = pausesOnly(log.calls());
  EXPECT_EQ(first.size(), 16u);
  EXPECT_NE(first, second);
}

TEST_F(HumanTypingTest, InvalidTextTypesNothingAndPausesNever) {
  const Result<void> result = keyboard.typeTextHumanLike("ab\xED\xA0\x80", HumanTypingOptions{});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "Invalid argument: UTF-16 surrogate is not a scalar value");
  EXPECT_THAT(log.calls(), IsEmpty());

  EXPECT_TRUE(keyboard.typeTextHumanLike("", HumanTypingOptions{}).ok());
  EXPECT_THAT(log.calls(), IsEmpty());
}

TEST_F(HumanTypingTest, BackendFailureEndsTypingWithoutAPauseAfterIt) {
  log.failOn("typeUnicode 98", someError("cannot type b"));
  const Result<void> result = keyboard.typeTextHumanLike("abc", HumanTypingOptions{50, 0, 0, 100, 1});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "cannot type b");
  EXPECT_THAT(log.calls(), ElementsAre("typeUnicode 97", "pause 50ms", "typeUnicode 98"));
}

TEST_F(HumanTypingTest, ExtremeDelaysSaturateInsteadOfWrapping) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // A mean at the edge of the 64-bit range: its double is 2^63, which no
  // int64 holds; the longest pause the clock can express is requested.
  ASSERT_TRUE(keyboard.typeTextHumanLike("a", HumanTypingOptions{kMax, 0, 0, kMax, 3}).ok());
  EXPECT_THAT(log.calls(), ElementsAre("typeUnicode 97", "pause " + std::to_string(kMax) + "ns"));

  log.clear();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  ASSERT_TRUE(keyboard.typeTextHumanLike("a", HumanTypingOptions{kMin, 0, kMin, kMax, 3}).ok());
  EXPECT_THAT(log.calls(), ElementsAre("typeUnicode 97"));
}

TEST(FreshSeedTest, FallsBackWhenTheDeviceCannotBeRead) {
  // A missing device and one that ends before four bytes both fall back to
  // another source; each call must still give a new value.
  for (const char* path : {"/dev/urandom", "/nonexistent/kestrow-random", "/dev/null"}) {
    std::vector<std::uint64_t> seeds;
    for (int i = 0; i < 4; ++i) seeds.push_back(freshSeed(path));
    EXPECT_NE(seeds[0], seeds[1]) << path;
    EXPECT_NE(seeds[2], seeds[3]) << path;
  }
}

}  // namespace
}  // namespace kestrow
