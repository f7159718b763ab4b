// The keystroke cache under concurrent lookups while the layout changes.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mac/keystroke_mapping.h"
#include "macstub/layouts_control.h"
#include "standin_fixture.h"

namespace kestrow::mac {
namespace {

namespace control = macstub::control;

class KeyStrokeMappingThreadedTest : public testing::StandInTest {};

TEST_F(KeyStrokeMappingThreadedTest, LookupsSeeOneWholeLayoutWhileItChanges) {
  std::atomic<bool> done{false};
  std::atomic<int> inconsistent{0};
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
  for (int i = 0; i < 200; ++i)
    control::setCurrentLayout(i % 2 == 0 ? control::BuiltinLayout::German : control::BuiltinLayout::US);
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(inconsistent.load(), 0);
}

}  // namespace
}  // namespace kestrow::mac
