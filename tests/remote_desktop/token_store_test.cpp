// Where the portal's restore tokens are kept: the user's own state
// directory, private, and nothing read through a link or a file of another.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "remote_desktop/token_store.h"

namespace kestrow::remote_desktop {
namespace {

class TokenStore : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kestrow-tokens.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr) savedState_ = state;
    const char* home = std::getenv("HOME");
    if (home != nullptr) savedHome_ = home;
    setenv("XDG_STATE_HOME", (root_ + "/state").c_str(), 1);
  }
  void TearDown() override {
    if (savedState_) setenv("XDG_STATE_HOME", savedState_->c_str(), 1);
    else unsetenv("XDG_STATE_HOME");
    if (savedHome_) setenv("HOME", savedHome_->c_str(), 1);
    std::filesystem::remove_all(root_);
  }
  static unsigned mode(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
  }

  std::string root_;
  std::optional<std::string> savedState_;
  std::optional<std::string> savedHome_;
};

TEST_F(TokenStore, KeepsATokenPrivatelyAndReplacesIt) {
  const std::string name = screenCastTokenName("GNOME");
  EXPECT_FALSE(readToken(name).has_value());
  ASSERT_TRUE(writeToken(name, "first").ok());
  ASSERT_TRUE(writeToken(name, "7882f610-71f1-42f0-9b9a-dcfe31c6ff09").ok());
  EXPECT_EQ(readToken(name), "7882f610-71f1-42f0-9b9a-dcfe31c6ff09");
  EXPECT_EQ(mode(root_ + "/state/kestrow"), 0700u);
  EXPECT_EQ(mode(root_ + "/state/kestrow/" + name), 0600u);
  // Nothing else left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_ + "/state/kestrow"), {}), 1);
  dropToken(name);
  EXPECT_FALSE(readToken(name).has_value());
  EXPECT_EQ(writeToken(name, "two\nlines").error().code, ErrorCode::InvalidArgument);
}

TEST_F(TokenStore, NarrowsAWideDirectoryAndFollowsNoLink) {
  std::filesystem::create_directories(root_ + "/state/kestrow");
  chmod((root_ + "/state/kestrow").c_str(), 0777);
  const std::string name = screenCastTokenName("KDE");
  std::ofstream(root_ + "/elsewhere") << "planted\n";
  ASSERT_EQ(symlink((root_ + "/elsewhere").c_str(), (root_ + "/state/kestrow/" + name).c_str()), 0);
  EXPECT_FALSE(readToken(name).has_value());
  EXPECT_EQ(mode(root_ + "/state/kestrow"), 0700u);
  // Written over the link, not through it.
  ASSERT_TRUE(writeToken(name, "mine").ok());
  EXPECT_EQ(readToken(name), "mine");
  std::ifstream planted(root_ + "/elsewhere");
  std::string line;
  std::getline(planted, line);
  EXPECT_EQ(line, "planted");
}

TEST_F(TokenStore, ARelativeStateHomeIsIgnoredForHomesOwn) {
  setenv("XDG_STATE_HOME", "relative/state", 1);
  setenv("HOME", root_.c_str(), 1);
  auto directory = tokenDirectory();
  ASSERT_TRUE(directory.ok());
  EXPECT_EQ(*directory, root_ + "/.local/state/kestrow");
}

TEST_F(TokenStore, NamesFollowTheDesktop) {
  const std::pair<const char*, const char*> cases[] = {
      {"GNOME", "portal-screencast-gnome.token"},
      {"KDE", "portal-screencast-kde.token"},
      {"ubuntu:GNOME", "portal-screencast-ubuntugnome.token"},
      {"../../etc", "portal-screencast-etc.token"},
      {"", "portal-screencast-desktop.token"},
  };
  for (const auto& [desktop, name] : cases) EXPECT_EQ(screenCastTokenName(desktop), name) << desktop;
}

}  // namespace
}  // namespace kestrow::remote_desktop
