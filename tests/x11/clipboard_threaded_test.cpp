// The clipboard on a private server, read back by xclip and written by it.
#include <gtest/gtest.h>

#include <string>

#include "x11/clipboard.h"
#include "openbox_fixture.h"
#include "xvfb_fixture.h"

namespace kestrow::x11 {
namespace {

using backend::Selection;
using kestrow::testing::eventually;
using kestrow::testing::runWithDisplay;

std::string xclipOut(const std::string& display, const char* selection) {
  return runWithDisplay(display, std::string("xclip -o -selection ") + selection + " 2>/dev/null");
}

// xclip serves the file's text until one request (or another owner) ends it.
void xclipIn(const std::string& display, const char* selection, const std::string& text) {
  char path[] = "/tmp/kestrow-clipXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  int status = 0;
  runWithDisplay(display, std::string("xclip -i -loops 1 -selection ") + selection + " " + path + " >/dev/null 2>&1", &status);
  ASSERT_EQ(status, 0);
  unlink(path);
}

std::string largeText() {
  std::string text;
  for (int i = 0; text.size() < 300 * 1024; ++i) text += "line " + std::to_string(i) + " \xC3\xA9\xE2\x9C\x93\n";
  return text;
}

TEST(ClipboardOnX11, TextWrittenIsWhatOtherClientsPasteAndTheOtherWayRound) {
  kestrow::testing::PrivateXvfb server({}, "640x480x24");
  ASSERT_TRUE(server.running());
  const std::string& display = server.displayName();
  X11ClipboardBackend clipboard(display);

  Result<std::optional<std::string>> nothing = clipboard.readText(Selection::Clipboard);
  ASSERT_TRUE(nothing.ok()) << nothing.error().message;
  EXPECT_FALSE(nothing->has_value());

  const std::string text = "h\xC3\xA9llo \xE2\x9C\x93 \xF0\x9F\x98\x80";
  ASSERT_TRUE(clipboard.writeText(Selection::Clipboard, text).ok());
  ASSERT_TRUE(clipboard.writeText(Selection::Primary, "primary only").ok());
  EXPECT_EQ(xclipOut(display, "clipboard"), text);
  EXPECT_EQ(xclipOut(display, "primary"), "primary only");
  Result<std::optional<std::string>> own = clipboard.readText(Selection::Clipboard);
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(own->value_or(""), text);

  // Large texts go in pieces (INCR) both ways.
  const std::string large = largeText();
  ASSERT_TRUE(clipboard.writeText(Selection::Clipboard, large).ok());
  EXPECT_EQ(xclipOut(display, "clipboard"), large);
  // xclip takes the selection in the background, a moment after it returns;
  // until then this process still owns it.
  const auto pastedOnce = [&](Selection which, const std::string& expected) {
    Result<std::optional<std::string>> pasted = std::optional<std::string>{};
    const bool arrived = eventually([&] {
      pasted = clipboard.readText(which);
      return !pasted.ok() || pasted->value_or("") == expected;
    });
    ASSERT_TRUE(pasted.ok()) << pasted.error().message;
    EXPECT_TRUE(arrived) << pasted->value_or("").size() << " bytes, not " << expected.size();
  };
  xclipIn(display, "clipboard", large);
  pastedOnce(Selection::Clipboard, large);
  xclipIn(display, "primary", "from xclip \xC3\xA9");
  pastedOnce(Selection::Primary, "from xclip \xC3\xA9");
}

// What a session writes outlives the session: the process's owner serves it.
TEST(ClipboardOnX11, TextStaysAfterTheWritingBackendIsGone) {
  kestrow::testing::PrivateXvfb server({}, "640x480x24");
  ASSERT_TRUE(server.running());
  {
    X11ClipboardBackend clipboard(server.displayName());
    ASSERT_TRUE(clipboard.writeText(Selection::Clipboard, "still here").ok());
  }
  EXPECT_EQ(xclipOut(server.displayName(), "clipboard"), "still here");
}

}  // namespace
}  // namespace kestrow::x11
