// The GTK3 observer window (observer.py) as a child process: commands go to
// its standard input, its report lines are read with a deadline.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace kestrow::testing {

class GtkObserver {
 public:
  GtkObserver() {
    int toChild[2];
    int fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      close(toChild[1]);
      close(fromChild[0]);
      setenv("GDK_BACKEND", "wayland", 1);
      setenv("NO_AT_BRIDGE", "1", 1);
      setenv("PYTHONIOENCODING", "utf-8", 1);
      execl("/usr/bin/python3", "python3", KESTROW_GTK_OBSERVER_PATH, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
    ready_ = !waitFor([](const std::string& l) { return l == "ready"; }, 10000).empty();
  }
  ~GtkObserver() {
    if (pid_ <= 0) return;
    send("quit");
    close(in_);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        close(out_);
        return;
      }
      usleep(20000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(out_);
  }
  GtkObserver(const GtkObserver&) = delete;
  GtkObserver& operator=(const GtkObserver&) = delete;

  bool ready() const { return ready_; }

  void send(const std::string& command) {
    const std::string line = command + "\n";
    (void)!write(in_, line.data(), line.size());
  }

  // The first line (read from now on) that `match` accepts, or "" after
  // `timeoutMs`. Every line read is kept in seen().
  std::string waitFor(const std::function<bool(const std::string&)>& match, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
      while (true) {
        const auto end = pending_.find('\n');
        if (end == std::string::npos) break;
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        seen_.push_back(line);
        if (match(line)) return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd fd{out_, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) return "";
      char buffer[4096];
      const ssize_t got = read(out_, buffer, sizeof buffer);
      if (got <= 0) return "";
      pending_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  // What the text view holds, as the JSON string the observer printed,
  // asked until it is `expected` or 3 s passed: the compositor hands the
  // window its keys a little after the session's calls return.
  std::string text(const std::string& expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::string last;
    do {
      send("text");
      const std::string line = waitFor([](const std::string& l) { return l.rfind("text ", 0) == 0; }, 3000);
      last = line.empty() ? "<no answer>" : line.substr(5);
      if (last == expected) break;
      usleep(30000);
    } while (std::chrono::steady_clock::now() < deadline);
    return last;
  }

  // Whether `line` was seen already or comes within `timeoutMs`.
  bool sees(const std::string& line, int timeoutMs = 3000) {
    for (const std::string& l : seen_) {
      if (l == line) return true;
    }
    return !waitFor([&](const std::string& l) { return l == line; }, timeoutMs).empty();
  }

  void clear() {
    send("clear");
    waitFor([](const std::string& l) { return l == "cleared"; }, 5000);
  }

  bool paint(int r, int g, int b) {
    send("paint " + std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b));
    const std::string done = "painted " + std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b);
    return !waitFor([&](const std::string& l) { return l == done; }, 5000).empty();
  }

  // Lines seen so far that start with `prefix`, repeats in a row collapsed
  // (the headless seat delivers each pointer event twice).
  std::vector<std::string> seen(const std::string& prefix) const {
    std::vector<std::string> lines;
    for (const std::string& l : seen_) {
      if (l.rfind(prefix, 0) != 0) continue;
      if (!lines.empty() && lines.back() == l) continue;
      lines.push_back(l);
    }
    return lines;
  }
  void forget() { seen_.clear(); }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool ready_ = false;
  std::string pending_;
  std::vector<std::string> seen_;
};

// A suite whose cases share one observer (a GTK window takes about a second
// to come up), started with the suite; each case starts with it cleared.
class ObservedTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(std::getenv("WAYLAND_DISPLAY"), nullptr)
        << "run under scripts/with-mutter.sh (the portal's tests: MUTTER_PORTAL=1 scripts/with-mutter.sh)";
    shared_ = new GtkObserver();
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(shared_, nullptr) << "no compositor to show the GTK observer";
    ASSERT_TRUE(shared_->ready()) << "the GTK observer did not come up";
    observer().clear();
    observer().forget();
  }
  GtkObserver& observer() { return *shared_; }

 private:
  static inline GtkObserver* shared_ = nullptr;
};

}  // namespace kestrow::testing
