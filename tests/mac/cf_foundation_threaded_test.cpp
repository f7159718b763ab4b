// The stand-in's CoreFoundation: reference counts, values, collections and
// run loops behave as the backend relies on.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "macstub/control.h"
#include "mac/platform.h"

namespace {

class CoreFoundationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    macstub::control::reset();
    baseline_ = macstub::control::liveObjectCount();
  }
  void TearDown() override { EXPECT_EQ(macstub::control::liveObjectCount(), baseline_) << "CF objects leaked"; }
  long baseline_ = 0;
};

TEST_F(CoreFoundationTest, RetainAndReleaseKeepAnObjectAliveUntilTheLastRelease) {
  CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, "x", kCFStringEncodingUTF8);
  EXPECT_EQ(macstub::control::liveObjectCount(), baseline_ + 1);
  CFRetain(s);
  EXPECT_EQ(CFGetRetainCount(s), 2);
  CFRelease(s);
  EXPECT_EQ(macstub::control::liveObjectCount(), baseline_ + 1);
  CFRelease(s);
}

TEST_F(CoreFoundationTest, ReleasingNullAborts) {
  EXPECT_DEATH(CFRelease(nullptr), "null reference");
}

TEST_F(CoreFoundationTest, StringsRoundTripUtf8AndExposeUtf16Units) {
  CFStringRef s = CFStringCreateWithCString(nullptr, "a\xC3\xA9\xF0\x9F\x98\x80", kCFStringEncodingUTF8);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(CFStringGetLength(s), 4);  // a, é, and a surrogate pair
  UniChar units[4] = {};
  CFStringGetCharacters(s, CFRangeMake(0, 4), units);
  EXPECT_EQ(units[1], 0xE9);
  EXPECT_EQ(units[2], 0xD83D);
  EXPECT_EQ(units[3], 0xDE00);

  char exact[8] = {};
  EXPECT_TRUE(CFStringGetCString(s, exact, sizeof exact, kCFStringEncodingUTF8));  // 7 bytes + NUL
  EXPECT_STREQ(exact, "a\xC3\xA9\xF0\x9F\x98\x80");
  char tooSmall[7] = {};
  EXPECT_FALSE(CFStringGetCString(s, tooSmall, sizeof tooSmall, kCFStringEncodingUTF8));
  CFRelease(s);

  EXPECT_EQ(CFStringCreateWithCString(nullptr, "\xC3", kCFStringEncodingUTF8), nullptr) << "truncated UTF-8";
}

TEST_F(CoreFoundationTest, NumbersConvertAndReportLoss) {
  const double value = 2.5;
  CFNumberRef n = CFNumberCreate(nullptr, kCFNumberFloat64Type, &value);
  std::int32_t asInt = 0;
  EXPECT_FALSE(CFNumberGetValue(n, kCFNumberSInt32Type, &asInt));
  EXPECT_EQ(asInt, 2);
  double back = 0;
  EXPECT_TRUE(CFNumberGetValue(n, kCFNumberFloat64Type, &back));
  EXPECT_EQ(back, 2.5);
  CFRelease(n);
}

TEST_F(CoreFoundationTest, DictionariesFindStringKeysByContentAndRetainWhatTheyHold) {
  CFStringRef key = CFStringCreateWithCString(nullptr, "Width", kCFStringEncodingUTF8);
  const std::int32_t width = 640;
  CFNumberRef value = CFNumberCreate(nullptr, kCFNumberSInt32Type, &width);
  const void* keys[] = {key};
  const void* values[] = {value};
  CFDictionaryRef d =
      CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFRelease(key);
  CFRelease(value);  // the dictionary keeps both alive

  auto* found = static_cast<CFNumberRef>(CFDictionaryGetValue(d, CFSTR("Width")));
  ASSERT_NE(found, nullptr);
  std::int32_t out = 0;
  EXPECT_TRUE(CFNumberGetValue(found, kCFNumberSInt32Type, &out));
  EXPECT_EQ(out, 640);
  EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("Height")), nullptr);

  const void* items[] = {d};
  CFArrayRef a = CFArrayCreate(nullptr, items, 1, &kCFTypeArrayCallBacks);
  CFRelease(d);
  EXPECT_EQ(CFArrayGetCount(a), 1);
  EXPECT_EQ(CFDictionaryGetCount(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(a, 0))), 1);
  CFRelease(a);  // releases the dictionary, its key and its value
}

TEST_F(CoreFoundationTest, RunLoopWithoutSourcesReturnsAtOnce) {
  CFRunLoopRun();  // would hang if an empty loop waited
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 10.0, false), kCFRunLoopRunFinished);
}

// A run loop with one source (an event tap's), as the tap backend uses it.
class RunLoopTest : public CoreFoundationTest {
 protected:
  void SetUp() override {
    CoreFoundationTest::SetUp();
    tap_ = CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap, kCGEventTapOptionListenOnly,
                            CGEventMaskBit(kCGEventKeyDown), &ignore, nullptr);
    ASSERT_NE(tap_, nullptr);
    source_ = CFMachPortCreateRunLoopSource(kCFAllocatorDefault, tap_, 0);
  }
  void TearDown() override {
    CFRelease(source_);
    CFRelease(tap_);
    CoreFoundationTest::TearDown();
  }
  static CGEventRef ignore(CGEventTapProxy, CGEventType, CGEventRef event, void*) { return event; }
  CFMachPortRef tap_ = nullptr;
  CFRunLoopSourceRef source_ = nullptr;
};

TEST_F(RunLoopTest, StopFromAnotherThreadEndsTheRun) {
  std::atomic<CFRunLoopRef> published{nullptr};
  std::atomic<bool> returned{false};
  std::thread runner([&] {
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    CFRunLoopAddSource(loop, source_, kCFRunLoopCommonModes);
    published = loop;
    CFRunLoopRun();
    returned = true;
    CFRunLoopRemoveSource(loop, source_, kCFRunLoopCommonModes);
  });
  while (published.load() == nullptr) std::this_thread::yield();
  while (!CFRunLoopIsWaiting(published.load())) std::this_thread::yield();
  EXPECT_FALSE(returned.load());
  CFRunLoopStop(published.load());
  runner.join();
  EXPECT_TRUE(returned.load());
}

TEST_F(RunLoopTest, AStopBeforeTheRunIsNotRemembered) {
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  CFRunLoopAddSource(loop, source_, kCFRunLoopCommonModes);
  CFRunLoopStop(loop);
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, false), kCFRunLoopRunTimedOut);
  CFRunLoopRemoveSource(loop, source_, kCFRunLoopCommonModes);
}

TEST_F(RunLoopTest, ASourceServesOnlyTheModesItWasAddedIn) {
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  CFStringRef privateMode = CFSTR("com.example.PrivateMode");
  CFRunLoopAddSource(loop, source_, privateMode);
  EXPECT_FALSE(CFRunLoopContainsSource(loop, source_, kCFRunLoopDefaultMode));
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, false), kCFRunLoopRunFinished);
  EXPECT_EQ(CFRunLoopRunInMode(privateMode, 0.01, false), kCFRunLoopRunTimedOut);
  CFRunLoopRemoveSource(loop, source_, privateMode);

  CFRunLoopAddSource(loop, source_, kCFRunLoopCommonModes);
  EXPECT_TRUE(CFRunLoopContainsSource(loop, source_, kCFRunLoopDefaultMode)) << "default is a common mode";
  CFRunLoopRemoveSource(loop, source_, kCFRunLoopCommonModes);
}

}  // namespace
