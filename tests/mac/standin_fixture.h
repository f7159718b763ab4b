// Base fixture for tests over the stand-in: a fresh stand-in per test and a
// check that every CF object the test (or the code under test) created was
// released by the end.
#pragma once

#include <gtest/gtest.h>

#include "macstub/control.h"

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
  }
  // Destroy whatever the test keeps in members before the leak check.
  virtual void releaseObjectsUnderTest() {}

 private:
  long liveObjectsAtStart_ = 0;
};

}  // namespace kestrow::mac::testing
