// Base fixture for tests over the stand-in: a fresh stand-in per test and,
// at the end, checks that every CF object the test (or the code under test)
// created was released, that no event tap was released without being
// invalidated, and that no object was over-released or used after release.
#pragma once

#include <gtest/gtest.h>

#include "macstub/control.h"
#include "macstub/events_control.h"

namespace kestrow::mac::testing {

class StandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    macstub::control::reset();
    liveObjectsAtStart_ = macstub::control::liveObjectCount();
  }
  void TearDown() override {
    releaseObjectsUnderTest();
    EXPECT_EQ(macstub::control::liveObjectCount(), liveObjectsAtStart_) << "platform objects leaked";
    EXPECT_EQ(macstub::control::tapsLeftBehind(), 0) << "event tap released without CFMachPortInvalidate";
    EXPECT_TRUE(macstub::control::ownershipViolations().empty())
        << "over-release or use after release: " << ::testing::PrintToString(macstub::control::ownershipViolations());
  }
  // Destroy whatever the test keeps in members before the leak check.
  virtual void releaseObjectsUnderTest() {}

 private:
  long liveObjectsAtStart_ = 0;
};

}  // namespace kestrow::mac::testing
