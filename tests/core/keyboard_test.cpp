#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/keyboard.h"
#include "tests/core/fake_backend.h"

namespace kestrow {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class KeyboardTest : public ::testing::Test {
 protected:
  CallLog log;
  FakeKeyboard fake{log};
  Keyboard keyboard{&fake};
};

TEST_F(KeyboardTest, PressAndReleasePassBackendResultsThrough) {
  log.failOn("keyUp Enter", someError("up failed"));
  EXPECT_TRUE(keyboard.press(Key::Enter).ok());
  const Result<void> released = keyboard.release(Key::Enter);
  ASSERT_FALSE(released.ok());
  EXPECT_EQ(released.error().message, "up failed");
  EXPECT_THAT(log.calls(), ElementsAre("keyDown Enter", "keyUp Enter"));
}

TEST_F(KeyboardTest, TapPressesModifiersInFixedOrderAndReleasesInReverse) {
  const struct {
    Modifiers modifiers;
    std::vector<std::string> calls;
  } cases[] = {
      {Modifiers::Shift | Modifiers::Control,
       {"keyDown LeftControl", "keyDown LeftShift", "keyDown A", "keyUp A", "keyUp LeftShift", "keyUp LeftControl"}},
      {static_cast<Modifiers>(0x1F),
       {"keyDown LeftControl", "keyDown LeftAlt", "keyDown LeftShift", "keyDown LeftMeta", "keyDown CapsLock",
        "keyDown A", "keyUp A", "keyUp CapsLock", "keyUp LeftMeta", "keyUp LeftShift", "keyUp LeftAlt",
        "keyUp LeftControl"}},
      // Bits 0x20..0x80 name no modifier.
      {static_cast<Modifiers>(0xE0), {"keyDown A", "keyUp A"}},
      {Modifiers::None, {"keyDown A", "keyUp A"}},
  };
  for (const auto& c : cases) {
    log.clear();
    EXPECT_TRUE(keyboard.tap(Key::A, c.modifiers).ok());
    EXPECT_EQ(log.calls(), c.calls) << static_cast<int>(c.modifiers);
  }
}

TEST_F(KeyboardTest, TapModifierPressFailureReleasesWhatWasHeldAndSkipsTheKey) {
  log.failOn("keyDown LeftShift", someError("shift down failed"));
  log.failOn("keyUp LeftAlt", someError("alt up failed"));  // ignored: the press error wins
  const Result<void> result = keyboard.tap(Key::A, Modifiers::Control | Modifiers::Alt | Modifiers::Shift);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "shift down failed");
  EXPECT_THAT(log.calls(), ElementsAre("keyDown LeftControl", "keyDown LeftAlt", "keyDown LeftShift",
                                       "keyUp LeftAlt", "keyUp LeftControl"));
}

TEST_F(KeyboardTest, TapKeyPressFailureStillReleasesModifiersAndOutranksTheirErrors) {
  log.failOn("keyDown A", someError("key down failed"));
  log.failOn("keyUp LeftControl", someError("control up failed"));
  const Result<void> result = keyboard.tap(Key::A, Modifiers::Control | Modifiers::Meta);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "key down failed");
  EXPECT_THAT(log.calls(),
              ElementsAre("keyDown LeftControl", "keyDown LeftMeta", "keyDown A", "keyUp LeftMeta", "keyUp LeftControl"));
}

TEST_F(KeyboardTest, TapReportsFirstFailingReleaseAndStillAttemptsTheRest) {
  log.failOn("keyUp LeftShift", someError("shift up failed"));
  log.failOn("keyUp LeftControl", someError("control up failed"));
  const Result<void> result = keyboard.tap(Key::Tab, Modifiers::Control | Modifiers::Alt | Modifiers::Shift);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "shift up failed");
  EXPECT_THAT(log.calls(), ElementsAre("keyDown LeftControl", "keyDown LeftAlt", "keyDown LeftShift", "keyDown Tab",
                                       "keyUp Tab", "keyUp LeftShift", "keyUp LeftAlt", "keyUp LeftControl"));

  // The key's own release failing outranks later modifier failures too.
  log.clear();
  log.failOn("keyUp Tab", someError("tab up failed"));
  const Result<void> second = keyboard.tap(Key::Tab, Modifiers::Shift);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message, "tab up failed");
  EXPECT_THAT(log.calls(), ElementsAre("keyDown LeftShift", "keyDown Tab", "keyUp Tab", "keyUp LeftShift"));
}

TEST_F(KeyboardTest, TypeCharAcceptsExactlyTheScalarValues) {
  const struct {
    std::uint32_t codePoint;
    bool valid;
  } cases[] = {
      {0x0, true},       {0x41, true},     {0xD7FF, true},   {0xD800, false},   {0xDFFF, false},
      {0xE000, true},    {0x10FFFF, true}, {0x110000, false}, {0x1FD800, false}, {0xFFFFFFFF, false},
  };
  for (const auto& c : cases) {
    log.clear();
    const Result<void> result = keyboard.typeChar(c.codePoint);
    EXPECT_EQ(isUnicodeScalarValue(c.codePoint), c.valid) << std::hex << c.codePoint;
    if (c.valid) {
      EXPECT_TRUE(result.ok());
      EXPECT_EQ(log.calls().size(), 1u);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().code, ErrorCode::InvalidArgument);
      EXPECT_EQ(result.error().message, "Invalid argument: not a valid Unicode scalar value");
      EXPECT_THAT(log.calls(), IsEmpty()) << std::hex << c.codePoint;
    }
  }
}

TEST_F(KeyboardTest, TypeTextTypesEachScalarValueInOrder) {
  EXPECT_TRUE(keyboard.typeText("a\xC3\xA9\xF0\x9F\x98\x80\n").ok());
  EXPECT_THAT(log.calls(), ElementsAre("type U+0061", "type U+00E9", "type U+1F600", "type U+000A"));
}

TEST_F(KeyboardTest, TypeTextDecodesEverythingBeforeTypingAnything) {
  const Result<void> result = keyboard.typeText("abc\xFF");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "Invalid argument: invalid UTF-8 lead byte");
  EXPECT_THAT(log.calls(), IsEmpty());
}

TEST_F(KeyboardTest, TypeTextStopsAtTheFirstBackendFailure) {
  log.failOn("type U+006C", someError("cannot type l"));
  const Result<void> result = keyboard.typeText("hello");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, ErrorCode::PlatformError);
  EXPECT_EQ(result.error().message, "cannot type l");
  EXPECT_THAT(log.calls(), ElementsAre("type U+0068", "type U+0065", "type U+006C"));
}

TEST_F(KeyboardTest, TypeTextOfNothingCallsNothing) {
  EXPECT_TRUE(keyboard.typeText("").ok());
  EXPECT_TRUE(keyboard.typeText(std::string_view()).ok());
  EXPECT_THAT(log.calls(), IsEmpty());
}

}  // namespace
}  // namespace kestrow
