// Starts kestrow_observer and talks to it: the C++ tests' view of what a
// separate X client received.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace kestrow::testing {

// Runs the observer as a child process and exchanges lines with it over two pipes, one for each
// direction. Events gather in the pipe and in a buffer until a command is sent; the lines read
// before its answer are the events, so each command also consumes what came earlier. The object
// owns the process and both descriptors, hence no copying, and its destructor ends and reaps the
// child. Callers check ready() first, since a failed start is not thrown.
class ObserverClient {
 public:
  // Runs the observer on displayName and waits (bounded) for "ready".
  explicit ObserverClient(const std::string& displayName, const std::string& geometry = "400x300+100+100") {
    int toChild[2];
    int fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      close(toChild[1]);
      close(fromChild[0]);
      setenv("DISPLAY", displayName.c_str(), 1);
      execl(KESTROW_OBSERVER_PATH, "kestrow_observer", "--geometry", geometry.c_str(), nullptr);
      // Reached only if exec failed. _exit skips the exit handlers and stdio buffers copied from
      // the test process.
      _exit(127);
    }
    close(toChild[0]);
    // While the parent held this write end, reading would never report end of file after the child
    // exits.
    close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
    // Applies to the whole test process: writing to an observer that has exited then fails instead
    // of killing the tests.
    signal(SIGPIPE, SIG_IGN);
    std::string line;
    while (readLine(line)) {
      if (line.rfind("ready", 0) == 0) {
        ready_ = true;
        break;
      }
    }
  }

  ~ObserverClient() {
    if (in_ >= 0) {
      (void)!write(in_, "quit\n", 5);
      close(in_);
    }
    if (out_ >= 0) close(out_);
    // The guard matters: kill with -1 would signal every process it may reach.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  ObserverClient(const ObserverClient&) = delete;
  ObserverClient& operator=(const ObserverClient&) = delete;

  bool ready() const { return ready_; }

  // Sends a command and returns the event lines printed before its answer.
  std::vector<std::string> command(const std::string& text, const std::string& answer) {
    std::string request = text + "\n";
    (void)!write(in_, request.data(), request.size());
    std::vector<std::string> events;
    std::string line;
    while (readLine(line)) {
      if (line == answer) return events;
      events.push_back(line);
    }
    // Also added when the observer exits, since readLine returns false for both.
    events.push_back("<observer timed out>");
    return events;
  }
  // Every event the server delivered so far (the injector must have synced first).
  std::vector<std::string> sync() { return command("sync", "synced"); }
  void fill(int x, int y, int w, int h, unsigned rgb) {
    char text[96];
    std::snprintf(text, sizeof text, "fill %d %d %d %d %06x", x, y, w, h, rgb);
    // Events read before "filled" are dropped, so collect those that matter first.
    command(text, "filled");
  }

  // The characters of every key press in the lines, in order ("U+0041" ...).
  static std::vector<std::string> typedCharacters(const std::vector<std::string>& lines) {
    std::vector<std::string> chars;
    for (const std::string& line : lines) {
      std::istringstream in(line);
      std::string kind, action, keycode, keysym, text;
      in >> kind >> action >> keycode >> keysym >> text;
      // Other event lines have fewer words, and "-" marks a press that gave no characters.
      if (kind != "key" || action != "down" || text == "-") continue;
      std::istringstream units(text);
      std::string unit;
      while (std::getline(units, unit, ',')) chars.push_back(unit);
    }
    return chars;
  }

 private:
  bool readLine(std::string& line) {
    line.clear();
    // One deadline per line, not per command; partial chunks do not extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      // One read may bring several lines, so look here before polling, or a line already received
      // would wait for new output.
      auto newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd pfd{out_, POLLIN, 0};
      if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
      char chunk[4096];
      ssize_t got = read(out_, chunk, sizeof chunk);
      if (got <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(got));
    }
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool ready_ = false;
  std::string buffer_;
};

}  // namespace kestrow::testing
