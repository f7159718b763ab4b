/*
 * Checks that pauses really sleep by default, and that a hook, once set, receives the durations
 * instead.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "core/internal.h"
#include "core/pause.h"

namespace kestrow {
namespace {

using namespace std::chrono_literals;

std::vector<std::chrono::nanoseconds> seen;
void remember(std::chrono::nanoseconds d) { seen.push_back(d); }

TEST(PauseTest, SleepsAtLeastTheTimeUnlessAHookTakesOver) {
  const auto start = std::chrono::steady_clock::now();
  pause(3ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3ms);

  seen.clear();
  setPauseHookForTesting(&remember);
  // The hook replaces the sleep, so two hours are recorded and not waited for.
  pause(2h);
  pauseMilliseconds(25);
  pauseMilliseconds(0);   // no pause at all, not a pause of zero
  pauseMilliseconds(-5);
  // Without this, later pauses would go on calling the hook.
  setPauseHookForTesting(nullptr);
  EXPECT_EQ(seen, (std::vector<std::chrono::nanoseconds>{2h, 25ms}));
}

}  // namespace
}  // namespace kestrow
