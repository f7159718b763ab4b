#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <lodepng.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/internal.h"

namespace kestrow {
namespace {

// LodePNG's own text for a file that cannot be opened, so callers see the
// same message whether or not the file is written here.
constexpr unsigned kLodePngOpenFailed = 79;

Error openFailed() { return Error::ioError(lodepng_error_text(kLodePngOpenFailed)); }

Error failedTo(const char* what, int err) {
  return Error::ioError(std::string("failed to ") + what + " (" + std::generic_category().message(err) + ")");
}

// Returns 0 or the errno of the failed write.
int writeAll(int fd, std::span<const unsigned char> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote > 0) {
      done += static_cast<std::size_t>(wrote);
    } else if (wrote < 0 && errno == EINTR) {
      continue;
    } else {
      return wrote < 0 ? errno : EIO;
    }
  }
  return 0;
}

Result<void> writeInPlace(const std::string& path, std::span<const unsigned char> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return openFailed();
  const int writeError = writeAll(fd, bytes);
  const int closeResult = ::close(fd);
  const int closeError = closeResult != 0 ? errno : 0;
  if (writeError != 0) return failedTo("write file", writeError);
  if (closeError != 0) return failedTo("write file", closeError);
  return {};
}

std::string temporarySibling(const std::string& target, std::uint64_t attempt) {
  static std::atomic<std::uint64_t> counter{0};
  const auto slash = target.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::uint64_t ticks = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  const std::uint64_t unique = (static_cast<std::uint64_t>(::getpid()) << 40) ^ ticks ^
                               (counter.fetch_add(1, std::memory_order_relaxed) << 20) ^ attempt;
  char name[40];
  std::snprintf(name, sizeof name, ".kestrow-%016llx.tmp", static_cast<unsigned long long>(unique));
  return directory + name;
}

}  // namespace

Result<void> writeFileReplacing(const std::string& path, std::span<const unsigned char> bytes) {
  if (path.empty()) return openFailed();

  // Writing through a symbolic link changes the file it names, so that file
  // is the one replaced, not the link.
  std::string target = path;
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    // A link to a file that is not there yet: opening through the link
    // creates that file, where a rename would replace the link itself.
    if (resolved == nullptr) return writeInPlace(path, bytes);
    target = resolved;
    std::free(resolved);
  }

  const bool exists = ::stat(target.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) return openFailed();
  // Devices and FIFOs cannot be replaced by a rename, only written. Nor can
  // a file with several names: a rename would give this name a new file and
  // leave the old content under the others.
  if (exists && (!S_ISREG(info.st_mode) || info.st_nlink > 1)) return writeInPlace(target, bytes);
  if (exists) {
    // Renaming would succeed over a file that could not be opened for
    // writing; keep refusing what a direct write would refuse.
    const int probe = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (probe < 0) return openFailed();
    ::close(probe);
  }

  std::string temporary;
  int fd = -1;
  for (std::uint64_t attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temporary = temporarySibling(target, attempt);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666);
    // A directory closed to new files still lets a writable file in it be
    // rewritten; that loses the all-or-nothing replacement, not the save.
    if (fd < 0 && errno != EEXIST) return exists ? writeInPlace(target, bytes) : openFailed();
  }
  if (fd < 0) return openFailed();

  // A replaced file keeps its owner and its permissions; a new one gets 0666
  // less the umask. The owner goes first, since changing it clears set-user
  // and set-group bits. Whoever may write a file but not give a new one to
  // its owner writes it in place, so that the file stays the owner's.
  if (exists) {
    if (::fchown(fd, info.st_uid, info.st_gid) != 0) {
      ::close(fd);
      ::unlink(temporary.c_str());
      return writeInPlace(target, bytes);
    }
    (void)::fchmod(fd, info.st_mode & 07777);
  }
  // No flush to disk before the rename: an image is no database, and the
  // flush cost ten times the whole save of a small image. The rename still
  // replaces the old file only once every write has succeeded.
  int err = writeAll(fd, bytes);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(temporary.c_str());
    return failedTo("write file", err);
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    err = errno;
    ::unlink(temporary.c_str());
    // A sticky directory lets others' files be written but not renamed
    // over; the write that was allowed is made in place.
    if (exists && (err == EPERM || err == EACCES)) return writeInPlace(target, bytes);
    return failedTo("replace file", err);
  }
  return {};
}

}  // namespace kestrow
