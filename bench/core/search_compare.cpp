// The kestrow side of bench/core/search_compare.sh: writes the screens and
// needles as PNG files into the given folder and prints, per case, the
// median time of a confidence 0.9 find on one thread and on all threads and
// the best match, one line each:
//   <case> <ms one thread> <ms all threads> <x> <y> <confidence>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/image_search.h"
#include "tests/core/search_scene.h"

namespace {

using namespace kestrow;

double medianMs(const Image& screen, const Image& needle, unsigned threads, std::optional<ImageMatch>& best) {
  ImageSearchOptions options;
  options.confidence = 0.9;
  options.threads = threads;
  std::vector<double> times;
  for (int i = 0; i < 15; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto found = findImage(screen, needle, options);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    best = found.ok() ? *found : std::nullopt;
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  struct Case {
    std::string name;
    Image screen, needle;
  };
  std::vector<Case> cases;
  {
    Case c{"icon", search_scene::desktop(1920, 1080), search_scene::icon(64)};
    search_scene::paste(c.screen, c.needle, 1500, 800);
    cases.push_back(std::move(c));
  }
  {
    // The needle is a piece of the screen itself: a window's text.
    Case c{"text", search_scene::desktop(1920, 1080, 4), {}};
    c.needle = search_scene::blank(64, 64, {});
    const auto& s = c.screen;
    const std::int32_t x0 = 640, y0 = 460;
    for (std::int32_t y = 0; y < 64; ++y)
      for (std::int32_t x = 0; x < 64; ++x)
        c.needle.pixels[static_cast<std::size_t>(y) * 64 + x] = s.pixels[static_cast<std::size_t>(y0 + y) * s.width + x0 + x];
    cases.push_back(std::move(c));
  }
  for (const Case& c : cases) {
    if (!c.screen.savePng(folder + "/" + c.name + "_screen.png").ok() ||
        !c.needle.savePng(folder + "/" + c.name + "_needle.png").ok()) {
      std::fprintf(stderr, "cannot write the pictures into %s\n", folder.c_str());
      return 1;
    }
    std::optional<ImageMatch> best;
    const double one = medianMs(c.screen, c.needle, 1, best);
    const double all = medianMs(c.screen, c.needle, 0, best);
    if (best) {
      std::printf("%s %.3f %.3f %d %d %.4f\n", c.name.c_str(), one, all, best->rect.origin.x, best->rect.origin.y, best->confidence);
    } else {
      std::printf("%s %.3f %.3f none\n", c.name.c_str(), one, all);
    }
  }
  return 0;
}
