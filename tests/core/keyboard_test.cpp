/*
 * Drives Keyboard against a fake backend and compares the exact sequence of backend calls, written
 * as text such as "keyDown 40". A test names the call that should fail with failOn, runs one
 * operation, then checks both the error that comes back and what was still sent. The central rule
 * is that whatever went down is released again, in reverse order, and that the earliest error is
 * the one reported. Typing text is a separate path that sends code points instead of key codes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/keyboard.h"
#include "tests/fake/fake_backend.h"

namespace kestrow {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The order of the members matters: the fake takes the log and the keyboard takes the fake's
// address, so each must be built after the one it uses.
class KeyboardTest : public ::testing::Test {
 protected:
  CallLog log;
  FakeKeyboard fake{log};
  Keyboard keyboard{&fake};
};

TEST_F(KeyboardTest, PressAndReleasePassBackendResultsThrough) {
  // The text must match the logged call exactly. A call that fails is still logged, as the last
  // check shows.
  log.failOn("keyUp 40", someError("up failed"));
  EXPECT_TRUE(keyboard.press(Key::Enter).ok());
  const Result<void> released = keyboard.release(Key::Enter);
  ASSERT_FALSE(released.ok());
  EXPECT_EQ(released.error().message, "up failed");
  EXPECT_THAT(log.calls(), ElementsAre("keyDown 40", "keyUp 40"));
}

// The order is Control 224, Alt 226, Shift 225, Meta 227, then key 57, whatever order the flags
// are combined in: Shift | Control still presses 224 first. The value 0x1F sets all five known
// bits.
TEST_F(KeyboardTest, TapPressesModifiersInFixedOrderAndReleasesInReverse) {
  const struct {
    Modifiers modifiers;
    std::vector<std::string> calls;
  } cases[] = {
      {Modifiers::Shift | Modifiers::Control,
       {"keyDown 224", "keyDown 225", "keyDown 4", "keyUp 4", "keyUp 225", "keyUp 224"}},
      {static_cast<Modifiers>(0x1F),
       {"keyDown 224", "keyDown 226", "keyDown 225", "keyDown 227", "keyDown 57",
        "keyDown 4", "keyUp 4", "keyUp 57", "keyUp 227", "keyUp 225", "keyUp 226",
        "keyUp 224"}},
      // Bits 0x20..0x80 name no modifier.
      {static_cast<Modifiers>(0xE0), {"keyDown 4", "keyUp 4"}},
      {Modifiers::None, {"keyDown 4", "keyUp 4"}},
  };
  for (const auto& c : cases) {
    log.clear();
    EXPECT_TRUE(keyboard.tap(Key::A, c.modifiers).ok());
    EXPECT_EQ(log.calls(), c.calls) << static_cast<int>(c.modifiers);
  }
}

// Shift fails as the third press, so only 226 and 224 are released. Key 225 gets no keyUp because
// its press did not succeed, and key 4 is not touched.
TEST_F(KeyboardTest, TapModifierPressFailureReleasesWhatWasHeldAndSkipsTheKey) {
  log.failOn("keyDown 225", someError("shift down failed"));
  log.failOn("keyUp 226", someError("alt up failed"));  // ignored: the press error wins
  const Result<void> result = keyboard.tap(Key::A, Modifiers::Control | Modifiers::Alt | Modifiers::Shift);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "shift down failed");
  EXPECT_THAT(log.calls(), ElementsAre("keyDown 224", "keyDown 226", "keyDown 225",
                                       "keyUp 226", "keyUp 224"));
}

// A key whose press failed gets no keyUp, but Control and Meta are down by then and must not stay
// held. The release error of 224 comes later than the press error, so it is dropped.
TEST_F(KeyboardTest, TapKeyPressFailureStillReleasesModifiersAndOutranksTheirErrors) {
  log.failOn("keyDown 4", someError("key down failed"));
  log.failOn("keyUp 224", someError("control up failed"));
  const Result<void> result = keyboard.tap(Key::A, Modifiers::Control | Modifiers::Meta);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "key down failed");
  EXPECT_THAT(log.calls(),
              ElementsAre("keyDown 224", "keyDown 227", "keyDown 4", "keyUp 227", "keyUp 224"));
}

// Releases run 43, 225, 226, 224. Two of them fail, and the one met first, 225, gives the message,
// while 226 and 224 are still tried so that no modifier stays held.
TEST_F(KeyboardTest, TapReportsFirstFailingReleaseAndStillAttemptsTheRest) {
  log.failOn("keyUp 225", someError("shift up failed"));
  log.failOn("keyUp 224", someError("control up failed"));
  const Result<void> result = keyboard.tap(Key::Tab, Modifiers::Control | Modifiers::Alt | Modifiers::Shift);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "shift up failed");
  EXPECT_THAT(log.calls(), ElementsAre("keyDown 224", "keyDown 226", "keyDown 225", "keyDown 43",
                                       "keyUp 43", "keyUp 225", "keyUp 226", "keyUp 224"));

  // The key's own release failing outranks later modifier failures too.
  log.clear();
  // clear() drops the recorded calls but keeps the planned failures, so keyUp 225 still fails here
  // and has to lose to keyUp 43.
  log.failOn("keyUp 43", someError("tab up failed"));
  const Result<void> second = keyboard.tap(Key::Tab, Modifiers::Shift);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message, "tab up failed");
  EXPECT_THAT(log.calls(), ElementsAre("keyDown 225", "keyDown 43", "keyUp 43", "keyUp 225"));
}

// The rows sit on both sides of each limit: surrogates run from 0xD800 to 0xDFFF, and 0x10FFFF is
// the last code point. Zero counts as valid and reaches the backend like the others.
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
  // The bytes C3 A9 decode to 3 * 64 + 41 = 233, and the four bytes after them to 128512. The
  // newline is sent as code point 10, not as a press of Enter.
  EXPECT_TRUE(keyboard.typeText("a\xC3\xA9\xF0\x9F\x98\x80\n").ok());
  EXPECT_THAT(log.calls(), ElementsAre("typeUnicode 97", "typeUnicode 233", "typeUnicode 128512", "typeUnicode 10"));
}

// The bad byte comes last on purpose: a decoder that typed as it went would already have sent
// "abc" before noticing it.
TEST_F(KeyboardTest, TypeTextDecodesEverythingBeforeTypingAnything) {
  const Result<void> result = keyboard.typeText("abc\xFF");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "Invalid argument: invalid UTF-8 lead byte");
  EXPECT_THAT(log.calls(), IsEmpty());
}

// The first "l" fails, so the second "l" and the "o" are not sent. The backend's error comes back
// with its own code and message.
TEST_F(KeyboardTest, TypeTextStopsAtTheFirstBackendFailure) {
  log.failOn("typeUnicode 108", someError("cannot type l"));
  const Result<void> result = keyboard.typeText("hello");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, ErrorCode::PlatformError);
  EXPECT_EQ(result.error().message, "cannot type l");
  EXPECT_THAT(log.calls(), ElementsAre("typeUnicode 104", "typeUnicode 101", "typeUnicode 108"));
}

TEST_F(KeyboardTest, TypeTextOfNothingCallsNothing) {
  EXPECT_TRUE(keyboard.typeText("").ok());
  // A default string_view has a null data pointer as well as length zero, unlike the empty literal
  // above.
  EXPECT_TRUE(keyboard.typeText(std::string_view()).ok());
  EXPECT_THAT(log.calls(), IsEmpty());
}

}  // namespace
}  // namespace kestrow
