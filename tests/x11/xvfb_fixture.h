// A private Xvfb for tests that need a server of their own (keymap changes,
// a killed server, a clean input state), started by scripts/with-xvfb.sh
// (the one place that knows how) and stopped by its process id.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace kestrow::testing {

class PrivateXvfb {
 public:
  // extraArguments e.g. {"-extension", "XTEST"} to start without XTest.
  explicit PrivateXvfb(std::vector<std::string> extraArguments = {},
                       std::string screen = "1920x1080x24") {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      dup2(fds[1], 1);  // the script writes the display number here
      if (fds[1] != 1) close(fds[1]);
      std::vector<std::string> args = {"sh", KESTROW_WITH_XVFB_PATH, "--server", "--screen", screen};
      args.insert(args.end(), extraArguments.begin(), extraArguments.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      // The script becomes the server: this child's id is the server's.
      execvp("sh", argv.data());
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd pfd{fds[0], POLLIN, 0};
    // Bounded: a server that does not come up fails the test instead of hanging it.
    while (poll(&pfd, 1, 20000) > 0) {
      char c = 0;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }

  ~PrivateXvfb() { stop(); }
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;

  bool running() const { return !name_.empty() && pid_ > 0; }
  const std::string& displayName() const { return name_; }
  // Makes it the display that "$DISPLAY" names for this process.
  void exportDisplay() const { setenv("DISPLAY", name_.c_str(), 1); }

  void kill(int signal = SIGKILL) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  void stop() { kill(SIGTERM); }

  // Runs a shell command with DISPLAY set to this server; its output.
  std::string run(const std::string& command) const {
    const std::string full = "DISPLAY=" + name_ + " " + command + " 2>&1";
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

}  // namespace kestrow::testing
