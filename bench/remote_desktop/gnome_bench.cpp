// The GNOME backend against its floor (floor.cpp, the same services called
// directly), in one run under scripts/with-mutter.sh with the GTK observer
// window receiving the text: bench/remote_desktop/run.sh. With the argument
// "portal" (run.sh portal) kestrow's side goes through the desktop portal
// instead, its dialog answered by keys through GNOME's own services.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/session.h"
#include "remote_desktop/remote_desktop.h"
#include "tests/remote_desktop/gtk_observer.h"

using Clock = std::chrono::steady_clock;
using kestrow::testing::GtkObserver;

namespace {

// Times four workloads twice, once in the floor program run as a child process and once through a
// kestrow session, then prints a table and turns the targets into the exit code. The `user`
// session exists in both modes: it can press keys and read the screen without the portal, so it
// answers the dialogs while the main thread blocks. Typing is measured first, then captures, then
// latency, and the observer is cleared between the typed texts so that each comparison sees one
// text. A missed target and a failed setup both exit with 1, a text of the wrong length with 2.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Returns what the child printed, or an empty string if the pipe could not be opened. The callers
// pass the result to atof, which gives 0 for an empty string; a typing or capture floor of 0 then
// makes the 1.5x test fail.
std::string runFloor(const std::string& arguments) {
  std::string output;
  const std::string command = std::string(KESTROW_RD_FLOOR_PATH) + " " + arguments;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    pclose(pipe);
  }
  return output;
}

// The shell behind popen would otherwise split the text at its spaces and act on its semicolon,
// brackets and parentheses.
std::string quoted(const std::string& text) { return "'" + text + "'"; }  // no quote in the text

void row(const char* workload, double floor, double kestrow, const char* target) {
  std::printf("| %-42s | %9.2f | %9.2f | %5.2fx | %s |\n", workload, floor, kestrow, kestrow / floor, target);
}

}  // namespace

// Answers the portal's remote-desktop dialog as the portal test does: once
// a capture shows it, Tab Tab Space (allow interaction) Tab Tab Space (Share).
std::thread answerPortalDialog(kestrow::Session& user) {
  return std::thread([&user] {
    using kestrow::Key;
    // Up to 300 looks with 50 ms pauses, so at least 15 seconds before it gives up waiting. The
    // keys are sent even then. A failed pixel read counts as the dialog not being there yet.
    for (int i = 0; i < 300; ++i) {
      auto p = user.screen().pixel({960, 560});
      if (p.ok() && p->r > 235 && p->g > 235 && p->b > 235) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (Key key : {Key::Tab, Key::Tab, Key::Space, Key::Tab, Key::Tab, Key::Space}) {
      (void)user.keyboard().tap(key, kestrow::Modifiers::None);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
}

int main(int argc, char** argv) {
  // The mode decides three things: which typing command the floor gets, which backend the measured
  // session uses, and whether dialogs are answered.
  const bool throughPortal = argc > 1 && std::string(argv[1]) == "portal";
  // 100 characters of the US layout, shifted and not.
  const std::string text =
      "The quick brown fox jumps over the lazy dog; 0123456789 [x] {y} (z) SPHINX OF BLACK QUARTZ, JUDGE MY";
  if (text.size() != 100) return 2;
  GtkObserver observer;
  if (!observer.ready()) {
    std::fprintf(stderr, "the observer did not come up\n");
    return 1;
  }
  // The observer reports its text inside double quotes, so the comparison string carries them too.
  const std::string expected = "\"" + text + "\"";

  kestrow::SessionOptions options;
  options.linuxBackend = kestrow::remote_desktop::kGnomeBackend;
  auto user = kestrow::Session::create(options);
  if (!user.ok()) {
    std::fprintf(stderr, "%s\n", user.error().message.c_str());
    return 1;
  }
  // Through the portal, the floor types through the portal too.
  std::thread floorAnswerer;
  // Started before runFloor, which blocks this thread until the child exits, and the child may be
  // waiting for its dialog.
  if (throughPortal) floorAnswerer = answerPortalDialog(*user.value());
  const double floorType = std::atof(runFloor((throughPortal ? "portal-type " : "type ") + quoted(text)).c_str());
  if (floorAnswerer.joinable()) floorAnswerer.join();
  const bool floorRight = observer.text(expected) == expected;
  observer.clear();

  if (throughPortal) options.linuxBackend = kestrow::remote_desktop::kPortalBackend;
  auto created = kestrow::Session::create(options);
  if (!created.ok()) {
    std::fprintf(stderr, "%s\n", created.error().message.c_str());
    return 1;
  }
  // From here two sessions are alive in both modes: this one is measured, while `user` only
  // answers the portal dialog.
  kestrow::Session& session = *created.value();
  std::thread answerer;
  if (throughPortal) answerer = answerPortalDialog(*user.value());
  (void)session.keyboard().typeText("");
  session.keyboard().typeText("a").ok();  // the settle after the session's start (on the portal: its dialog)
  if (answerer.joinable()) answerer.join();
  // Reading the warm-up letter back before clearing keeps it out of the text that is compared
  // later.
  observer.text("\"a\"");
  observer.clear();
  auto start = Clock::now();
  const bool typed = session.keyboard().typeText(text).ok();
  // The clock stops when typeText returns. Waiting for the observer to show the text comes
  // afterwards and is not counted.
  const double kestrowType = ms(Clock::now() - start);
  const bool kestrowRight = typed && observer.text(expected) == expected;

  const int captures = 40;
  const double floorCapture = std::atof(runFloor("capture " + std::to_string(captures)).c_str());
  (void)session.screen().capture({{0, 0}, {1920, 1080}});  // the first pays the stream's start
  start = Clock::now();
  for (int i = 0; i < captures; ++i) (void)session.screen().capture({{0, 0}, {1920, 1080}});
  // A mean over the 40 captures: 400 ms in total gives 10 ms each.
  const double kestrowCapture = ms(Clock::now() - start) / captures;

  const int keys = 15;
  const double floorLatency = std::atof(runFloor("latency " + std::to_string(keys)).c_str());
  // The stream callback and the polling loop below share `arrivals`, so both take this mutex. The
  // callback holds references to both objects, which therefore have to outlive the stream.
  std::mutex mutex;
  std::vector<std::int64_t> arrivals;
  kestrow::backend::WindowStreamOptions streamOptions;
  streamOptions.frameRate = 120;
  auto stream = session.windows()->startMonitorStream(
      1, streamOptions,
      [&](const kestrow::backend::VideoFrame& frame) {
        std::lock_guard lock(mutex);
        arrivals.push_back(frame.captureTime);
      },
      nullptr);
  std::vector<double> samples;
  for (int i = 0; stream.ok() && i < keys; ++i) {
    // Spaces the keys out, so that the screen can settle after the previous one before the next
    // send time is taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const auto sent = Clock::now();
    const std::int64_t sentNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(sent.time_since_epoch()).count();
    (void)session.keyboard().typeText("x");
    for (int wait = 0; wait < 400; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::lock_guard lock(mutex);
      // Capture times are compared directly with steady_clock nanoseconds, so both must come from
      // the same clock. A frame captured at or before the key was sent does not count. If no later
      // frame turns up in 400 polls of about 1 ms, the key gives no sample.
      if (!arrivals.empty() && arrivals.back() > sentNs) {
        samples.push_back(static_cast<double>(arrivals.back() - sentNs) / 1e6);
        break;
      }
    }
  }
  if (stream.ok()) (*stream)->stop();
  std::sort(samples.begin(), samples.end());
  // With all 15 samples this is index 7, the eighth smallest. The value -1 marks a run without
  // samples and is rejected by the `>= 0` test below.
  const double kestrowLatency = samples.empty() ? -1 : samples[samples.size() / 2];

  if (throughPortal) {
    std::printf("kestrow through the desktop portal; the floor types through the portal too, and captures and "
                "measures the latency on GNOME's own services (the same frames)\n");
  }
  std::printf("| workload                                   |  floor ms | kestrow ms | ratio | target |\n");
  std::printf("|---|---|---|---|---|\n");
  row("type 100 characters of the layout", floorType, kestrowType, "<= 1.5x, every character right");
  row("a 1920x1080 capture after the first", floorCapture, kestrowCapture, "<= 1.5x");
  row("key -> the next frame showing it (median)", floorLatency, kestrowLatency, "within one frame interval");
  std::printf("characters right: floor %s, kestrow %s\n", floorRight ? "100/100" : "NO", kestrowRight ? "100/100" : "NO");
  // Latency gets a fixed allowance instead of a factor: 1000.0 / 36 is about 27.8 ms, so a floor
  // of 20 ms allows up to about 47.8 ms.
  const bool pass = floorRight && kestrowRight && kestrowType <= 1.5 * floorType &&
                    kestrowCapture <= 1.5 * floorCapture && kestrowLatency >= 0 &&
                    kestrowLatency <= floorLatency + 1000.0 / 36;
  std::printf("%s\n", pass ? "targets met" : "TARGETS MISSED");
  return pass ? 0 : 1;
}
