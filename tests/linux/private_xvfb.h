// A private Xvfb for tests of the screen, recording and window code: tests
// of different executables run in parallel, and input injected by one would
// land in another's recording or capture on a shared display.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace kestrow::linux::testing {

class PrivateXvfb {
 public:
  // geometry as Xvfb takes it, e.g. "640x480x24"; extra arguments follow.
  explicit PrivateXvfb(const std::string& geometry, std::vector<std::string> extra = {}) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // The child keeps only the write end, as descriptor 3 for -displayfd.
      dup2(fds[1], 3);
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 1);
      dup2(devnull, 2);
      std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0",
                                       geometry};
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp("Xvfb", argv.data());
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd pfd{fds[0], POLLIN, 0};
    // Xvfb writes the number and a newline once it accepts clients.
    while (number.find('\n') == std::string::npos && poll(&pfd, 1, 15000) > 0) {
      char buffer[16];
      ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      number.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (auto newline = number.find('\n'); newline != std::string::npos) name_ = ":" + number.substr(0, newline);
  }
  ~PrivateXvfb() { kill(); }
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;

  bool ok() const { return !name_.empty(); }
  const std::string& name() const { return name_; }

  // Ends the server by its process id (never by name) and reaps it.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  // Runs a command with DISPLAY set to this server; its standard output.
  std::string run(const std::string& command) const {
    std::string full = "DISPLAY=" + name_ + " " + command + " 2>&1";
    std::string output;
    if (FILE* pipe = popen(full.c_str(), "r")) {
      char buffer[512];
      while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
      pclose(pipe);
    }
    return output;
  }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace kestrow::linux::testing
