/*
 * Finds the user's private state directory and reads, replaces or deletes one-line token files in
 * it. Reading, writing and deleting all go through tokenDirectory first, which makes the
 * directory, checks its owner and narrows its mode on each call, so nothing is cached between
 * calls. Reading turns a failure into an empty optional, while writing reports it as an Error.
 */
#include "remote_desktop/token_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kestrow::remote_desktop {
namespace {

constexpr std::size_t kLongestToken = 1024;

// An unset variable and an empty one both come back as "", so callers test only for empty.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

Error fileError(const std::string& what, const std::string& path) {
  return Error::ioError(what + " " + path + ": " + std::strerror(errno));
}

// Makes `path` (and missing parents, 0700) a directory.
bool makeDirectories(const std::string& path) {
  if (path.empty()) return false;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const auto slash = path.find_last_of('/');
  // Parents are made first, by recursion: for /a/b/c with only /a there, the call for /a/b makes
  // b, then this one makes c. A slash at index 0 ends the recursion, as the root needs no making.
  if (slash != std::string::npos && slash > 0 && !makeDirectories(path.substr(0, slash))) return false;
  // EEXIST counts as made, since another process may create the directory between the stat and the
  // mkdir.
  return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

Result<std::string> tokenDirectory() {
  std::string state = environment("XDG_STATE_HOME");
  // XDG base directories: a relative XDG_STATE_HOME counts as unset.
  if (state.empty() || state.front() != '/') {
    const std::string home = environment("HOME");
    if (home.empty()) return Error::ioError("neither XDG_STATE_HOME nor HOME is set: no place for the portal's restore token");
    state = home + "/.local/state";
  }
  const std::string directory = state + "/kestrow";
  if (!makeDirectories(directory)) return fileError("cannot make the directory", directory);
  struct stat st {};
  // lstat does not follow a link, unlike the stat in makeDirectories, so a link in the directory's
  // place fails the check below.
  if (lstat(directory.c_str(), &st) != 0) return fileError("cannot read", directory);
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    return Error::ioError(directory + " is not a directory of this user's: the portal's restore token is not kept there");
  }
  // 0755 & 077 is 055, so the mode is narrowed; 0700 & 077 is 0 and chmod is skipped.
  if ((st.st_mode & 077) != 0 && chmod(directory.c_str(), 0700) != 0) return fileError("cannot narrow", directory);
  return directory;
}

// "ubuntu:GNOME" gives "portal-screencast-ubuntugnome.token". Slashes and dots are dropped too, so
// the result names a file directly in the directory.
std::string screenCastTokenName(const std::string& desktop) {
  std::string name;
  for (char c : desktop) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') {
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return "portal-screencast-" + (name.empty() ? std::string("desktop") : name) + ".token";
}

std::optional<std::string> readToken(const std::string& name) {
  auto directory = tokenDirectory();
  if (!directory) return std::nullopt;
  const std::string path = *directory + "/" + name;
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Asked of the descriptor, not the path again (statx: fstat itself is
  // newer than the prebuild's glibc baseline).
  struct statx st {};
  std::string token;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_UID | STATX_SIZE, &st) == 0 && S_ISREG(st.stx_mode) &&
      st.stx_uid == geteuid() && st.stx_size <= kLongestToken) {
    char buffer[kLongestToken + 1];
    const ssize_t got = read(fd, buffer, kLongestToken);
    if (got > 0) token.assign(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  while (!token.empty() && (token.back() == '\n' || token.back() == ' ')) token.pop_back();
  // The trailing newline is gone by now, so one still found means a second line. A failed check or
  // read above left the token empty and ends here as well.
  if (token.empty() || token.find('\n') != std::string::npos) return std::nullopt;
  return token;
}

Result<void> writeToken(const std::string& name, const std::string& token) {
  if (token.empty() || token.size() > kLongestToken || token.find('\n') != std::string::npos) {
    return Error::invalidArgument("a restore token is one line of at most 1024 bytes");
  }
  auto directory = tokenDirectory();
  if (!directory) return directory.error();
  const std::string path = *directory + "/" + name;
  std::string temporary = path + ".XXXXXX";
  // mkstemp makes the file 0600.
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return fileError("cannot write", temporary);
  const std::string line = token + "\n";
  const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  const bool closed = close(fd) == 0;
  // The temporary file is in the same directory, so rename swaps it in as one step: a reader finds
  // the old token or the new one, and a failed write leaves the old one in place.
  if (!written || !closed || rename(temporary.c_str(), path.c_str()) != 0) {
    // Built before unlink, which could overwrite the errno that fileError reads.
    Error failed = fileError("cannot write", path);
    unlink(temporary.c_str());
    return failed;
  }
  return {};
}

void dropToken(const std::string& name) {
  if (auto directory = tokenDirectory()) unlink((*directory + "/" + name).c_str());
}

}  // namespace kestrow::remote_desktop
