/*
 * Checks what a session does with the backend that a scripted factory hands it. A test puts a fake
 * or an error into the process-wide platformFactory(), calls Session::create, then reads the
 * outcome from the call log, from the fake it kept a pointer to, or from the returned error. The
 * script must be in place before create runs, because the factory consumes it there.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "core/session.h"
#include "tests/fake/fake_backend.h"

namespace kestrow {
namespace {

using ::testing::ElementsAre;

class SessionTest : public ::testing::Test {
 protected:
  // The factory outlives the fixture. A backend left in it would go to the next test, and would
  // still write to this fixture's log after the log is gone.
  void TearDown() override {
    platformFactory().nextBackend.reset();
    platformFactory().nextError.reset();
  }

  // Scripts the factory with a fresh fake and returns a pointer to it.
  FakePlatform* scriptBackend(bool withEventTap = true) {
    auto backend = std::make_unique<FakePlatform>(log, withEventTap);
    // Taken before the move. The factory and then the session own the fake, so the pointer is good
    // only while one of them holds it.
    FakePlatform* raw = backend.get();
    platformFactory().nextBackend = std::move(backend);
    return raw;
  }

  CallLog log;
};

TEST_F(SessionTest, CreatePassesTheFactoryErrorThroughUntouched) {
  const struct {
    Error error;
  } cases[] = {
      {Error::permissionDenied("Accessibility is required for input injection; grant it in System Settings > "
                               "Privacy & Security > Accessibility")},
      {Error::backendUnavailable("cannot open display :99")},
  };
  for (const auto& c : cases) {
    // Set again in each round, since one create uses the error up.
    platformFactory().nextError = c.error;
    SessionOptions options;
    options.requireCapturePermission = true;
    options.linuxBackend = 1;
    const auto session = Session::create(options);
    ASSERT_FALSE(session.ok());
    EXPECT_EQ(session.error().code, c.error.code);
    EXPECT_EQ(session.error().message, c.error.message);
    // The factory stores the options before it looks at the error, so they are there although
    // create failed.
    ASSERT_TRUE(platformFactory().lastOptions.has_value());
    EXPECT_TRUE(platformFactory().lastOptions->requireCapturePermission);
    // The one permission flag left at its default: a swap of the two flags would show here.
    EXPECT_FALSE(platformFactory().lastOptions->requireInputPermission);
    EXPECT_EQ(platformFactory().lastOptions->linuxBackend, 1);
  }
}

TEST_F(SessionTest, BindsEachFacadeToItsDeviceAfterQueryingAccessorsOnceInOrder) {
  FakePlatform* backend = scriptBackend();
  // Must precede create, which copies the capabilities.
  backend->capabilitiesValue.canCaptureScreen = true;
  auto created = Session::create(SessionOptions{});
  ASSERT_TRUE(created.ok());
  Session& session = **created;
  // The exact list fails on a repeated accessor as well as on another order.
  EXPECT_THAT(log.calls(), ElementsAre("backend capabilities", "backend keyboard", "backend mouse", "backend screen",
                                       "backend eventTap", "backend windows"));

  // Each facade reaches its own fake.
  log.clear();
  EXPECT_TRUE(session.keyboard().press(Key::Q).ok());
  EXPECT_TRUE(session.mouse().move({1, 2}).ok());
  EXPECT_TRUE(session.screen().monitors().ok());
  EXPECT_FALSE(session.eventTap().isRunning());
  EXPECT_THAT(log.calls(), ElementsAre("keyDown 20", "warp 1,2", "monitors"));
  EXPECT_EQ(session.windows(), &backend->windowsFake);
  EXPECT_TRUE(session.eventTap().hasBackend());

  // The session holds a copy taken at creation.
  backend->capabilitiesValue.canCaptureScreen = false;
  backend->capabilitiesValue.backendName = "changed";
  EXPECT_TRUE(session.capabilities().canCaptureScreen);
  EXPECT_EQ(session.capabilities().backendName, "fake");
}

TEST_F(SessionTest, DestroyingTheSessionDestroysTheBackendOnce) {
  scriptBackend();
  auto created = Session::create(SessionOptions{});
  ASSERT_TRUE(created.ok());
  log.clear();
  // Drops the session inside the result. The log was cleared first, so the accessor lines from
  // creation do not count.
  created.value().reset();
  EXPECT_THAT(log.calls(), ElementsAre("backend destroyed"));
}

TEST_F(SessionTest, WithoutAnEventTapRecordingIsRefused) {
  scriptBackend(/*withEventTap=*/false);
  auto created = Session::create(SessionOptions{});
  ASSERT_TRUE(created.ok());
  EventTap& tap = (*created)->eventTap();
  EXPECT_FALSE(tap.hasBackend());
  EXPECT_FALSE(tap.isRunning());
  // Stopping without a backend must do nothing and must not disturb the start that follows.
  tap.stop();
  bool called = false;
  const Result<void> started = tap.start([&called](const InputEvent&) { called = true; });
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().code, ErrorCode::Unsupported);
  EXPECT_EQ(started.error().message,
            "Unsupported operation: global event recording is not available in this platform build");
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace kestrow
