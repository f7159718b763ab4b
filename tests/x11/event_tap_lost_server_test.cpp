// The X server dies while recording: start comes back with a coded error
// and the process lives on. Kept out of the threaded group: libX11 itself
// unlocks a lock it no longer holds on its lost-connection path, which the
// thread sanitizer reports against libX11.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "x11/event_tap.h"
#include "xvfb_fixture.h"

namespace kestrow::x11 {
namespace {

using namespace std::chrono_literals;

TEST(EventTapLostServer, ServerKilledWhileRecordingEndsStartWithACodedError) {
  testing::PrivateXvfb server({}, "320x240x24");
  ASSERT_TRUE(server.running());
  X11EventTapBackend tap(server.displayName());
  auto result = std::async(std::launch::async, [&] { return tap.start([](const InputEvent&) {}); });
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!tap.isRunning() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(tap.isRunning());
  server.kill();
  // The loop notices the closed connection by itself, without a stop.
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready) << "start did not notice the lost server";
  Result<void> ended = result.get();
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error().code, ErrorCode::BackendUnavailable);
  EXPECT_NE(ended.error().message.find("lost"), std::string::npos) << ended.error().message;
  EXPECT_FALSE(tap.isRunning());
}

}  // namespace
}  // namespace kestrow::x11
