// The keystroke table seen from threads other than the main one, which may
// not ask the input-source service (the stand-in traps as the system does).
#include <atomic>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/backend/platform_backend.h"
#include "mac/keyboard.h"
#include "mac/keystroke_mapping.h"
#include "macstub/dispatch.h"
#include "macstub/events_control.h"
#include "macstub/layouts_control.h"
#include "standin_fixture.h"

namespace kestrow::mac {
namespace {

namespace control = macstub::control;

class KeyStrokeMappingThreadedTest : public testing::StandInTest {};

template <typename F>
auto onOtherThread(F&& f) {
  return std::async(std::launch::async, std::forward<F>(f)).get();
}

TEST_F(KeyStrokeMappingThreadedTest, LookupsSeeOneWholeLayoutWhileItChanges) {
  std::atomic<bool> done{false};
  std::atomic<int> inconsistent{0};
  // The main thread builds each layout's table as it switches; the readers
  // take whichever table is the latest.
  ASSERT_TRUE(keyStrokeForCharacter('z'));
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!done.load()) {
        // z sits on 0x06 in the US layout and on 0x10 in the German one.
        const auto stroke = keyStrokeForCharacter('z');
        if (!stroke || (stroke->keyCode != 0x06 && stroke->keyCode != 0x10) || stroke->flags != 0) ++inconsistent;
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    control::setCurrentLayout(i % 2 == 0 ? control::BuiltinLayout::German : control::BuiltinLayout::US);
    (void)keyStrokeForCharacter('z');
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(inconsistent.load(), 0);
}

TEST_F(KeyStrokeMappingThreadedTest, OtherThreadsUseTheMainThreadsTableAndNeverAskTheService) {
  control::setCurrentLayout(control::BuiltinLayout::German);
  ASSERT_EQ(keyStrokeForCharacter('z')->keyCode, 0x10);
  const int copies = control::inputSourceCopyCount();
  const auto stroke = onOtherThread([] { return keyStrokeForCharacter('z'); });
  ASSERT_TRUE(stroke);
  EXPECT_EQ(stroke->keyCode, 0x10);
  EXPECT_EQ(control::inputSourceCopyCount(), copies);

  // A layout change reaches other threads once the main thread looks again.
  control::setCurrentLayout(control::BuiltinLayout::US);
  EXPECT_EQ(onOtherThread([] { return keyStrokeForCharacter('z'); })->keyCode, 0x10) << "not seen yet";
  ASSERT_EQ(keyStrokeForCharacter('z')->keyCode, 0x06);
  EXPECT_EQ(onOtherThread([] { return keyStrokeForCharacter('z'); })->keyCode, 0x06);
}

TEST_F(KeyStrokeMappingThreadedTest, OtherThreadsAskTheMainQueueOnceAndNeverWaitForIt) {
  control::setCurrentLayout(control::BuiltinLayout::German);
  control::runMainQueue();
  // The table of the layout before: what other threads get until the main
  // queue or thread refreshes it.
  control::setCurrentLayout(control::BuiltinLayout::US);
  for (int i = 0; i < 3; ++i) (void)onOtherThread([] { return keyStrokeForCharacter('y'); });
  EXPECT_EQ(control::pendingMainQueueTasks(), 1u) << "one refresh asked for, however many calls";
  // A host that serves the main queue (an application's run loop) refreshes.
  control::setCurrentLayout(control::BuiltinLayout::German);
  EXPECT_EQ(control::runMainQueue(), 1u);
  EXPECT_EQ(onOtherThread([] { return keyStrokeForCharacter('z'); })->keyCode, 0x10);
}

TEST_F(KeyStrokeMappingThreadedTest, AWorkerSessionTypesWithoutTrappingOrWaiting) {
  control::setCurrentLayout(control::BuiltinLayout::German);
  backend::preparePlatformOnMainThread();  // the module's load on the main thread: its table, its first event
  control::clearPostedEvents();
  onOtherThread([] {
    MacKeyboardBackend keyboard;
    EXPECT_TRUE(keyboard.typeUnicode('z').ok());
    EXPECT_TRUE(keyboard.keyDown(Key::A).ok());
  });
  const auto posted = control::postedEvents();
  ASSERT_EQ(posted.size(), 3u);
  EXPECT_EQ(posted[0].keyCode(), 0x10) << "the German z key, from the main thread's table";
  EXPECT_EQ(posted[0].text, u"z");
  EXPECT_EQ(posted[2].keyCode(), 0x00);
}

TEST_F(KeyStrokeMappingThreadedTest, AMainThreadSessionLeavesATableForWorkers) {
  control::setCurrentLayout(control::BuiltinLayout::German);
  MacKeyboardBackend keyboard;  // made on the main thread
  EXPECT_EQ(onOtherThread([] { return keyStrokeForCharacter('z'); })->keyCode, 0x10);
}

}  // namespace
}  // namespace kestrow::mac
