// X errors as values: protocol errors inside checked(), a lost server, and
// the handlers other code in the process installed before us.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/session.h"
#include "linux/x11_connection.h"
#include "xvfb_fixture.h"

#include <X11/Xlib.h>

namespace kestrow::testing {
namespace {

using linux::X11Connection;

TEST(X11Connection, UnreachableDisplayIsBackendUnavailableNamingIt) {
  auto connection = X11Connection::open(":4711");
  ASSERT_FALSE(connection.ok());
  EXPECT_EQ(connection.error().code, ErrorCode::BackendUnavailable);
  EXPECT_NE(connection.error().message.find(":4711"), std::string::npos) << connection.error().message;
}

TEST(X11Connection, ProtocolErrorsBecomeResultsAndDoNotStick) {
  PrivateXvfb server;
  ASSERT_TRUE(server.running());
  auto connection = X11Connection::open(server.displayName());
  ASSERT_TRUE(connection.ok()) << connection.error().message;
  X11Connection& x = *connection.value();
  EXPECT_EQ(x.displayName(), server.displayName());

  // 0x7 is no window of ours: BadWindow, which Xlib's default handler would exit on.
  auto failed = x.checked("XMapWindow", [&] { XMapWindow(x.display(), 0x7); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, ErrorCode::PlatformError);
  EXPECT_EQ(failed.error().message.rfind("XMapWindow: BadWindow", 0), 0u) << failed.error().message;

  EXPECT_TRUE(x.checked("XNoOp", [&] { XNoOp(x.display()); }).ok());
  // An error nobody waits for is dropped, not fatal, and not blamed on the next call.
  XMapWindow(x.display(), 0x7);
  XSync(x.display(), False);
  EXPECT_TRUE(x.checked("XNoOp", [&] { XNoOp(x.display()); }).ok());
}

int foreignErrors = 0;
int foreignHandler(Display*, XErrorEvent*) {
  ++foreignErrors;
  return 0;
}

TEST(X11Connection, ErrorsOfOtherConnectionsReachTheHandlerInstalledBefore) {
  PrivateXvfb server;
  ASSERT_TRUE(server.running());
  XSetErrorHandler(foreignHandler);
  auto connection = X11Connection::open(server.displayName());
  ASSERT_TRUE(connection.ok());
  Display* foreign = XOpenDisplay(server.displayName().c_str());
  ASSERT_NE(foreign, nullptr);
  XMapWindow(foreign, 0x7);
  XSync(foreign, False);
  EXPECT_EQ(foreignErrors, 1);
  // Ours still become results rather than reaching that handler.
  auto failed = connection.value()->checked("XMapWindow", [&] { XMapWindow(connection.value()->display(), 0x7); });
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(foreignErrors, 1);
  XCloseDisplay(foreign);
}

// A connection closing on one thread while another opens one that gets the
// freed Display's address: the closing one must not remove the new entry,
// or the new connection's errors would reach the previous handler (Xlib's
// default one exits).
TEST(X11Connection, AClosingConnectionRemovesOnlyItsOwnRegistryEntry) {
  auto* reusedAddress = reinterpret_cast<Display*>(std::uintptr_t{0x1000});
  auto* closing = reinterpret_cast<X11Connection*>(std::uintptr_t{0x2000});
  auto* opened = reinterpret_cast<X11Connection*>(std::uintptr_t{0x3000});
  linux::connection_registry::add(reusedAddress, closing);
  linux::connection_registry::add(reusedAddress, opened);
  linux::connection_registry::remove(reusedAddress, closing);
  EXPECT_EQ(linux::connection_registry::find(reusedAddress), opened);
  linux::connection_registry::remove(reusedAddress, opened);
  EXPECT_EQ(linux::connection_registry::find(reusedAddress), nullptr);
}

TEST(X11Connection, LostServerTurnsEveryCallIntoACodedErrorAndTheProcessLives) {
  PrivateXvfb server;
  ASSERT_TRUE(server.running());
  server.exportDisplay();
  auto session = Session::create(SessionOptions{});
  ASSERT_TRUE(session.ok()) << session.error().message;
  ASSERT_TRUE(session.value()->keyboard().typeText("a").ok());

  server.kill();
  // The first calls may still be buffered; after the connection's loss is
  // seen, every call fails with a code, and keeps failing.
  for (int round = 0; round < 3; ++round) {
    auto position = session.value()->mouse().position();
    ASSERT_FALSE(position.ok());
    EXPECT_EQ(position.error().code, ErrorCode::BackendUnavailable);
    EXPECT_NE(position.error().message.find(server.displayName()), std::string::npos);
    auto typed = session.value()->keyboard().typeText("b");
    ASSERT_FALSE(typed.ok());
    EXPECT_EQ(typed.error().code, ErrorCode::BackendUnavailable);
    auto moved = session.value()->mouse().move({1, 1});
    ASSERT_FALSE(moved.ok());
    auto pressed = session.value()->keyboard().press(Key::LeftShift);
    ASSERT_FALSE(pressed.ok());
  }
  session.value().reset();  // the teardown of a dead connection must not crash either
}

}  // namespace
}  // namespace kestrow::testing
