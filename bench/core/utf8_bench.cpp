#include <benchmark/benchmark.h>

#include <string>

#include "core/keyboard.h"

namespace kestrow {
namespace {

// 1 MiB cut at a character boundary from a mix of ASCII, 2-, 3- and 4-byte
// sequences in the proportions of multilingual prose.
std::string mixedText() {
  const std::string pieces[] = {
      "The quick brown fox jumps over the lazy dog. ",
      "caf\xC3\xA9 na\xC3\xAFve \xC3\xB1" "and\xC3\xBA \xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0 ",
      "\xE4\xB8\xAD\xE6\x96\x87\xE6\xB5\x8B\xE8\xAF\x95 \xE2\x82\xAC" "100 ",
      "\xF0\x9F\x98\x80\xF0\x9F\x9A\x80 ",
  };
  constexpr std::size_t kSize = 1 << 20;
  std::string text;
  text.reserve(kSize + 64);
  for (std::size_t i = 0; text.size() < kSize; ++i) text += pieces[i % 4];
  while (text.size() > kSize) text.pop_back();
  while ((static_cast<unsigned char>(text.back()) & 0xC0) == 0x80 ||
         static_cast<unsigned char>(text.back()) >= 0xC0) {
    text.pop_back();  // never end inside a sequence
  }
  return text;
}

void BM_DecodeUtf8Mixed(benchmark::State& state) {
  const std::string text = mixedText();
  if (!decodeUtf8(text).ok()) {
    state.SkipWithError("benchmark text does not decode");
    return;
  }
  for (auto _ : state) {
    auto decoded = decodeUtf8(text);
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_DecodeUtf8Mixed);

}  // namespace
}  // namespace kestrow
