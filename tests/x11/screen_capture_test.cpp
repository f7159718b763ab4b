// Shared memory for capture reaches nothing but the capturer's own mapping:
// a memfd passed to the server, a SysV segment only once the server has
// shown it sees ours (and marked for removal at once), else XGetImage. The
// client in another IPC namespace is the case that matters: there a SysV id
// names some other process's segment on the server's side.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/types.h"
#include "x11/screen_capture.h"
#include "x11/x11_connection.h"
#include "xvfb_fixture.h"

#include <X11/Xlib.h>

namespace kestrow::x11 {
namespace {

const Rgba kWindowColour{0xC0, 0x80, 0x40, 255};
const PhysicalRect kRegion{{10, 10}, {50, 40}};

// The SysV segments this process created, with whether each is marked for
// removal (SHM_DEST in the mode), from the kernel's own listing.
std::vector<bool> ownSegmentsMarkedForRemoval() {
  std::ifstream listing("/proc/sysvipc/shm");
  std::string line;
  std::getline(listing, line);  // header
  std::vector<bool> marked;
  while (std::getline(listing, line)) {
    std::istringstream fields(line);
    long key = 0, id = 0, size = 0, creator = 0;
    unsigned int perms = 0;
    fields >> key >> id >> std::oct >> perms >> std::dec >> size >> creator;
    if (creator == getpid()) marked.push_back((perms & SHM_DEST) != 0);
  }
  return marked;
}

bool imageIsWindowColour(const Image& image) {
  if (image.width != kRegion.size.width || image.height != kRegion.size.height) return false;
  for (const Rgba& p : image.pixels) {
    if (p.r != kWindowColour.r || p.g != kWindowColour.g || p.b != kWindowColour.b || p.a != 255) return false;
  }
  return true;
}

class SharedMemoryCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.running());
    painter_ = XOpenDisplay(server_.displayName().c_str());
    ASSERT_NE(painter_, nullptr);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = (unsigned long)kWindowColour.r << 16 | kWindowColour.g << 8 | kWindowColour.b;
    Window window = XCreateWindow(painter_, DefaultRootWindow(painter_), 0, 0, 200, 100, 0, CopyFromParent,
                                  InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(painter_, window);
    XSync(painter_, False);
  }
  void TearDown() override {
    if (painter_ != nullptr) XCloseDisplay(painter_);
  }

  testing::PrivateXvfb server_{{}, "320x240x24"};
  Display* painter_ = nullptr;
};

TEST_F(SharedMemoryCapture, EachPathGivesTheRightImageAndLeavesNoSegmentThatOutlivesUs) {
  struct Case {
    const char* name;
    CapturePath path;
    SharedMemory expected;
  };
  for (const Case& c : {Case{"automatic", CapturePath::Automatic, SharedMemory::PassedFd},
                        Case{"without a passed fd", CapturePath::WithoutPassedFd, SharedMemory::SysV},
                        Case{"XGetImage", CapturePath::GetImage, SharedMemory::Off}}) {
    SCOPED_TRACE(c.name);
    auto connection = X11Connection::open(server_.displayName());
    ASSERT_TRUE(connection.ok());
    RootCapturer capturer(**connection, c.path);
    for (int round = 0; round < 2; ++round) {
      Result<Image> image = capturer.capture(kRegion);
      ASSERT_TRUE(image.ok()) << image.error().message;
      EXPECT_TRUE(imageIsWindowColour(*image));
    }
    EXPECT_EQ(capturer.sharedMemory(), c.expected);
    const std::vector<bool> segments = ownSegmentsMarkedForRemoval();
    if (c.expected == SharedMemory::SysV) {
      ASSERT_EQ(segments.size(), 1u);
      EXPECT_TRUE(segments[0]) << "the segment would outlive a killed process";
    } else {
      EXPECT_TRUE(segments.empty());
    }
  }
  EXPECT_TRUE(ownSegmentsMarkedForRemoval().empty());
}

// As root: a child in an IPC namespace of its own, whose next SysV id is
// set to that of a victim segment in the server's namespace (where a SysV
// capture used to write the pixels), captures; the victim must keep every
// byte and the image must be right.
TEST_F(SharedMemoryCapture, AClientInAnotherIpcNamespaceTouchesNoOtherProcesssSegment) {
  if (geteuid() != 0) GTEST_SKIP() << "making an IPC namespace needs root";
  constexpr std::size_t kVictimBytes = std::size_t{1} << 20;
  const int victimId = shmget(IPC_PRIVATE, kVictimBytes, IPC_CREAT | 0666);
  ASSERT_GE(victimId, 0);
  auto* victim = static_cast<unsigned char*>(shmat(victimId, nullptr, 0));
  shmctl(victimId, IPC_RMID, nullptr);
  ASSERT_NE(victim, reinterpret_cast<unsigned char*>(-1));
  std::memset(victim, 0x5A, kVictimBytes);

  struct Case {
    const char* name;
    CapturePath path;
    SharedMemory expected;  // in the other namespace
  };
  for (const Case& c : {Case{"automatic", CapturePath::Automatic, SharedMemory::PassedFd},
                        Case{"without a passed fd", CapturePath::WithoutPassedFd, SharedMemory::Off}}) {
    SCOPED_TRACE(c.name);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(report[0]);
      if (unshare(CLONE_NEWIPC) != 0) _exit(77);
      const std::string next = std::to_string(victimId);
      const int nextIdFile = open("/proc/sys/kernel/shm_next_id", O_WRONLY);
      if (nextIdFile < 0 || write(nextIdFile, next.data(), next.size()) != static_cast<ssize_t>(next.size())) {
        _exit(78);
      }
      close(nextIdFile);
      auto connection = X11Connection::open(server_.displayName());
      if (!connection.ok()) _exit(79);
      RootCapturer capturer(**connection, c.path);
      Result<Image> image = capturer.capture(kRegion);
      const std::string line = std::string(image.ok() && imageIsWindowColour(*image) ? "right" : "wrong") + " " +
                               std::to_string(static_cast<int>(capturer.sharedMemory()));
      if (write(report[1], line.data(), line.size()) < 0) _exit(80);
      _exit(0);
    }
    close(report[1]);
    char buffer[64] = {};
    const ssize_t got = read(report[0], buffer, sizeof buffer - 1);
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77 || WEXITSTATUS(status) == 78) {
      GTEST_SKIP() << "this kernel will not make an IPC namespace or set its next id here";
    }
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_GT(got, 0);
    EXPECT_EQ(std::string(buffer), "right " + std::to_string(static_cast<int>(c.expected)));
    std::size_t changed = 0;
    for (std::size_t i = 0; i < kVictimBytes; ++i) changed += victim[i] != 0x5A;
    EXPECT_EQ(changed, 0u) << "bytes of another process's segment were overwritten";
  }
  shmdt(victim);
}

}  // namespace
}  // namespace kestrow::x11
