// A stop token bound to a thread: pauses wake when it is cancelled, and the
// stepwise operations end at their next step, releasing what they hold.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/keyboard.h"
#include "core/mouse.h"
#include "core/pause.h"
#include "tests/fake/fake_backend.h"

namespace kestrow {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAreArray;

// The cancel may come before or during the first pause; both must end it early. The binding
// belongs to the thread and ends with the scope.
TEST(StopTokenTest, ACancelWakesALongPauseOfTheBoundThreadOnly) {
  StopToken token;
  EXPECT_FALSE(stopRequested());
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    token.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  {
    StopTokenScope scope(token);
    pause(1h);
    EXPECT_TRUE(stopRequested());
    pause(1h);  // already cancelled: returns at once
  }
  canceller.join();
  // Far above the 20 ms delay and far below the hour, so a slow machine passes and a pause that
  // was not woken fails.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_FALSE(stopRequested());  // unbound again
}

// The pause hook cancels the bound token at the n-th pause, so each case
// shows where its operation ends.
StopToken* cancelAt = nullptr;
// Counts down to the cancelling pause. Later pauses take it below zero, so cancel runs once per
// case.
int pausesLeft = 0;
CallLog* hookLog = nullptr;
void countingPause(std::chrono::nanoseconds d) {
  hookLog->record("pause " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + "ms")
      .ok();
  if (--pausesLeft == 0) cancelAt->cancel();
}

TEST(StopTokenTest, StepwiseOperationsEndAtTheirNextStepAndReleaseWhatTheyHold) {
  // One operation, the number of the pause that cancels it, and the full log expected.
  struct Case {
    const char* name;
    int cancelAtPause;
    std::function<Result<void>(Keyboard&, Mouse&)> run;
    std::vector<std::string> calls;
  };
  const HumanTypingOptions typing{5, 0, 5, 5, 1};
  // 40 ms over 4 steps gives 10 ms, the same length as the pauses a drag makes after its press and
  // before its release.
  const MouseMoveOptions motion{40, 4};
  const std::vector<Case> cases = {
      {"human-like typing", 2, [&](Keyboard& k, Mouse&) { return k.typeTextHumanLike("abcd", typing); },
       {"typeUnicode 97", "pause 5ms", "typeUnicode 98", "pause 5ms"}},
      {"smooth move", 1, [&](Keyboard&, Mouse& m) { return m.moveSmooth({100, 0}, motion); },
       {"position", "warp 25,0", "pause 10ms"}},
      {"smooth drag, stopped while pressed", 1,
       [&](Keyboard&, Mouse& m) { return m.dragSmooth({100, 0}, MouseButton::Left, motion); },
       {"button 0 press 1", "pause 10ms", "pause 10ms", "button 0 release 1"}},
      {"smooth drag, stopped mid-way", 2,
       [&](Keyboard&, Mouse& m) { return m.dragSmooth({100, 0}, MouseButton::Left, motion); },
       {"button 0 press 1", "pause 10ms", "position", "warp 25,0", "pause 10ms", "pause 10ms",
        "button 0 release 1"}},
      {"drag", 1, [&](Keyboard&, Mouse& m) { return m.drag({100, 0}, MouseButton::Right); },
       {"button 1 press 1", "pause 10ms", "pause 10ms", "button 1 release 1"}},
  };
  for (const Case& c : cases) {
    CallLog log;
    FakeKeyboard keyboardFake(log);
    FakeMouse mouseFake(log);
    Keyboard keyboard(&keyboardFake);
    Mouse mouse(&mouseFake);
    StopToken token;
    // The hook takes no context, so it reaches this round's locals through globals. They are set
    // before the hook is installed, and the hook is removed before the locals die.
    cancelAt = &token;
    pausesLeft = c.cancelAtPause;
    hookLog = &log;
    setPauseHookForTesting(&countingPause);
    {
      StopTokenScope scope(token);
      // Being stopped is not an error: the operation returns success after it has released the
      // button. A drag cancelled right after the press skips the position read and the warps but
      // still pauses and releases.
      EXPECT_TRUE(c.run(keyboard, mouse).ok()) << c.name;
    }
    setPauseHookForTesting(nullptr);
    EXPECT_THAT(log.calls(), ElementsAreArray(c.calls)) << c.name;
  }
}

// With the token cancelled beforehand not even the first character is typed, which shows that the
// check comes before each key and does not depend on a pause.
TEST(StopTokenTest, InstantTypingStopsBeforeTheNextCharacter) {
  CallLog log;
  FakeKeyboard keyboardFake(log);
  Keyboard keyboard(&keyboardFake);
  StopToken token;
  token.cancel();
  StopTokenScope scope(token);
  EXPECT_TRUE(keyboard.typeText("abc").ok());
  EXPECT_TRUE(log.calls().empty());
}

}  // namespace
}  // namespace kestrow
