#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <lodepng.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/image.h"

namespace kestrow {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

Image makeImage(std::int32_t width, std::int32_t height) {
  Image image;
  image.width = width;
  image.height = height;
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      // Noisy content so that the PNG does not compress to almost nothing.
      const auto n = static_cast<std::uint32_t>(x * 7919 + y * 104729) * 2654435761u;
      image.pixels.push_back({static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                              static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(x * 16 + y)});
    }
  }
  return image;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Decodes the file with a real PNG decoder and compares every channel.
void expectPngHolds(const fs::path& path, const Image& image) {
  std::vector<unsigned char> rgba;
  unsigned width = 0;
  unsigned height = 0;
  ASSERT_EQ(lodepng::decode(rgba, width, height, path.string()), 0u) << path;
  ASSERT_EQ(width, static_cast<unsigned>(image.width));
  ASSERT_EQ(height, static_cast<unsigned>(image.height));
  ASSERT_EQ(rgba.size(), image.pixels.size() * 4);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    const Rgba decoded{rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2], rgba[i * 4 + 3]};
    ASSERT_EQ(decoded, image.pixels[i]) << "pixel " << i;
  }
}

class ImageFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kestrow-image-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir;
};

TEST(ImageTest, AtReadsRowMajorAndRefusesOutsideTheImage) {
  Image image;
  image.width = 2;
  image.height = 2;
  image.pixels = {{1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}, {4, 0, 0, 0}};
  EXPECT_EQ(image.at(1, 0)->r, 2);
  EXPECT_EQ(image.at(0, 1)->r, 3);
  EXPECT_EQ(image.at(1, 1)->r, 4);
  for (const auto& [x, y] : {std::pair{-1, 0}, {0, -1}, {2, 0}, {0, 2}, {INT32_MIN, INT32_MIN}, {INT32_MAX, 0}}) {
    const auto pixel = image.at(x, y);
    ASSERT_FALSE(pixel.ok()) << x << "," << y;
    EXPECT_EQ(pixel.error().code, ErrorCode::InvalidArgument);
    EXPECT_EQ(pixel.error().message, "Invalid argument: pixel coordinate out of range");
  }

  // Fewer pixels than the size claims: what is stored can be read, nothing beyond.
  image.pixels.pop_back();
  EXPECT_EQ(image.at(0, 1)->r, 3);
  EXPECT_FALSE(image.at(1, 1).ok());
}

TEST_F(ImageFileTest, SavePngRefusesImagesWhoseSizeDoesNotMatchTheirPixels) {
  Image threePixels = makeImage(2, 2);
  threePixels.pixels.pop_back();
  Image negative = makeImage(1, 1);
  negative.width = -1;
  negative.height = -1;
  for (const Image& image : {Image{}, threePixels, negative}) {
    const Result<void> saved = image.savePng((dir / "x.png").string());
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().code, ErrorCode::EncodeFailed);
    EXPECT_EQ(saved.error().message, "Encode failed: image is empty or has an inconsistent size");
  }
  EXPECT_TRUE(entries().empty());
}

TEST_F(ImageFileTest, SavedFilesDecodeToTheSamePixels) {
  Image opaque = makeImage(9, 4);
  for (Rgba& p : opaque.pixels) p.a = 255;  // the encoder may drop the alpha channel
  for (const Image& image : {makeImage(1, 1), makeImage(13, 7), opaque}) {
    const fs::path path = dir / "out.png";
    ASSERT_TRUE(image.savePng(path.string()).ok());
    expectPngHolds(path, image);
  }
  EXPECT_THAT(entries(), ElementsAre("out.png"));
}

TEST_F(ImageFileTest, SavingOverAFileReplacesItsContentAndKeepsItsMode) {
  const fs::path path = dir / "shot.png";
  writeFile(path, std::string(100000, 'o'));  // longer than the PNG: nothing of it may remain
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  const Image image = makeImage(5, 5);
  ASSERT_TRUE(image.savePng(path.string()).ok());
  expectPngHolds(path, image);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_THAT(entries(), ElementsAre("shot.png"));
}

TEST_F(ImageFileTest, SavingOverAFileWithSeveralNamesChangesItUnderEveryName) {
  const fs::path path = dir / "shot.png";
  const fs::path alias = dir / "alias.png";
  writeFile(path, "old");
  fs::create_hard_link(path, alias);
  const Image image = makeImage(4, 3);
  ASSERT_TRUE(image.savePng(path.string()).ok());
  expectPngHolds(path, image);
  expectPngHolds(alias, image);
  EXPECT_EQ(fs::hard_link_count(path), 2u);
  EXPECT_THAT(entries(), ElementsAre("alias.png", "shot.png"));
}

TEST_F(ImageFileTest, SavingOverAFileKeepsItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  constexpr uid_t kNobody = 65534;
  const fs::path path = dir / "theirs.png";
  writeFile(path, "old");
  ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
  ASSERT_TRUE(makeImage(2, 2).savePng(path.string()).ok());
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kNobody);
  EXPECT_EQ(info.st_gid, kNobody);

  // A user who may write root's file but cannot give a new one to root.
  const fs::path rootsFile = dir / "roots.png";
  writeFile(rootsFile, "old");
  ASSERT_EQ(::chmod(rootsFile.c_str(), 0666), 0);
  ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
  const Image image = makeImage(3, 1);
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(10);
    ::_exit(image.savePng(rootsFile.string()).ok() ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 10) GTEST_SKIP() << "cannot drop root privileges here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save failed";
  expectPngHolds(rootsFile, image);
  ASSERT_EQ(::stat(rootsFile.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_gid, 0u);
  EXPECT_THAT(entries(), ElementsAre("roots.png", "theirs.png"));
}

TEST_F(ImageFileTest, SavingThroughASymbolicLinkReplacesTheFileItNames) {
  const fs::path real = dir / "real.png";
  writeFile(real, "old");
  fs::create_symlink(real, dir / "link.png");
  const Image image = makeImage(3, 2);
  ASSERT_TRUE(image.savePng((dir / "link.png").string()).ok());
  EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
  expectPngHolds(real, image);

  // A link to a file not there yet creates that file and stays a link.
  fs::create_symlink(dir / "later.png", dir / "ahead.png");
  ASSERT_TRUE(image.savePng((dir / "ahead.png").string()).ok());
  EXPECT_TRUE(fs::is_symlink(dir / "ahead.png"));
  expectPngHolds(dir / "later.png", image);
  EXPECT_THAT(entries(), ElementsAre("ahead.png", "later.png", "link.png", "real.png"));
}

TEST_F(ImageFileTest, PathsThatCannotBeOpenedReportLodePngsText) {
  const Image image = makeImage(2, 2);
  for (const std::string& path : {(dir / "missing" / "x.png").string(), dir.string(), std::string()}) {
    const Result<void> saved = image.savePng(path);
    ASSERT_FALSE(saved.ok()) << path;
    EXPECT_EQ(saved.error().code, ErrorCode::IoError);
    EXPECT_EQ(saved.error().message, "I/O error: failed to open file for writing");
  }
  EXPECT_TRUE(entries().empty());
}

TEST_F(ImageFileTest, AWritableFileInADirectoryClosedToNewFilesIsStillReplaced) {
  // Whoever may write the file may replace its content, even where no file
  // can be created beside it. Root may create files anywhere, so the save
  // runs as an unprivileged user there.
  const fs::path path = dir / "shared.png";
  writeFile(path, "old");
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
  const Image image = makeImage(3, 3);

  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(10);
    const int probe = ::open((dir / "probe").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (probe >= 0) ::_exit(11);
    ::_exit(image.savePng(path.string()).ok() ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 10) GTEST_SKIP() << "cannot drop root privileges here";
  if (WEXITSTATUS(status) == 11) GTEST_SKIP() << "a read-only directory still takes new files here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save failed";
  expectPngHolds(path, image);
  EXPECT_THAT(entries(), ElementsAre("shared.png"));
}

TEST_F(ImageFileTest, AWritableFileOfAnotherUserInAStickyDirectoryIsStillReplaced) {
  // In a shared directory like /tmp a file of someone else may be written
  // but not renamed over.
  if (::geteuid() != 0) GTEST_SKIP() << "needs a file of another user";
  const fs::path path = dir / "rootfile.png";
  writeFile(path, "old");
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
  const Image image = makeImage(2, 3);

  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(10);
    ::_exit(image.savePng(path.string()).ok() ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 10) GTEST_SKIP() << "cannot drop root privileges here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save failed";
  expectPngHolds(path, image);
  EXPECT_THAT(entries(), ElementsAre("rootfile.png"));
}

TEST_F(ImageFileTest, APathWithAZeroByteIsRefusedAndNothingIsWritten) {
  const std::string path = (dir / "cut.png").string() + std::string("\0.ignored", 9);
  const Result<void> saved = makeImage(2, 2).savePng(path);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().code, ErrorCode::InvalidArgument);
  EXPECT_EQ(saved.error().message, "Invalid argument: path contains a zero byte");
  EXPECT_TRUE(entries().empty());
}

TEST_F(ImageFileTest, AFullDeviceIsAnErrorNotASuccess) {
  // As root a faulty save could rename a file over /dev/full itself, so root
  // gets a private node of the same device; others cannot replace /dev/full.
  std::string device = "/dev/full";
  if (::geteuid() == 0) {
    device = (dir / "full").string();
    if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) GTEST_SKIP() << "cannot create a full device";
  }
  if (::access(device.c_str(), W_OK) != 0) GTEST_SKIP() << device << " is not writable here";
  const Result<void> saved = makeImage(4, 4).savePng(device);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().code, ErrorCode::IoError);
  EXPECT_EQ(saved.error().message, "I/O error: failed to write file (No space left on device)");
  // A device is written, never replaced.
  struct stat info {};
  ASSERT_EQ(::stat(device.c_str(), &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

TEST_F(ImageFileTest, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  const fs::path existing = dir / "existing.png";
  const fs::path fresh = dir / "fresh.png";
  writeFile(existing, "old");
  const Image image = makeImage(64, 64);  // about 16 KB of PNG, well past the limit below

  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // The file size limit makes every write past 1 KB fail with EFBIG.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1024, 1024};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(10);
    for (const fs::path& target : {existing, fresh}) {
      const Result<void> saved = image.savePng(target.string());
      if (saved.ok()) ::_exit(11);
      if (saved.error().code != ErrorCode::IoError) ::_exit(12);
      if (saved.error().message != "I/O error: failed to write file (File too large)") ::_exit(13);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10 setrlimit, 11 reported success, 12 wrong code, 13 wrong message";
  EXPECT_EQ(readFile(existing), "old");
  EXPECT_THAT(entries(), ElementsAre("existing.png"));
}

}  // namespace
}  // namespace kestrow
