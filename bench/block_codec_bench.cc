// Block codec throughput on 64 MiB of English-like text (input bytes per second, both ways).

#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "util/block_codec.h"

namespace {

constexpr size_t kTextSize = 64u << 20;

// Deterministic text of common English words in sentences, with numbers and line breaks,
// skewed so that frequent words come far more often than rare ones.
std::vector<uint8_t> EnglishLikeText(size_t size) {
  static const char* const kWords[] = {
      "the",        "of",       "and",      "to",          "in",       "a",         "is",
      "that",       "for",      "it",       "as",          "was",      "with",      "be",
      "by",         "on",       "not",      "he",          "I",        "this",      "are",
      "or",         "his",      "from",     "at",          "which",    "but",       "have",
      "an",         "had",      "they",     "you",         "were",     "their",     "one",
      "all",        "we",       "can",      "her",         "has",      "there",     "been",
      "if",         "more",     "when",     "will",        "would",    "who",       "so",
      "no",         "patcher",  "server",   "download",    "window",   "player",    "game",
      "file",       "version",  "update",   "compression", "launcher", "character", "mountain",
      "river",      "between",  "through",  "because",     "without",  "another",   "himself",
      "everything", "remember", "question", "government",  "thousand", "children",  "morning",
      "evening",    "language", "different"};
  constexpr size_t kCount = sizeof(kWords) / sizeof(kWords[0]);
  std::vector<uint8_t> text;
  text.reserve(size + 32);
  uint64_t state = 0x9E3779B97F4A7C15ull;
  size_t in_sentence = 0;
  while (text.size() < size) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    const uint64_t r = state;
    const size_t a = r % kCount;
    const size_t b = (r >> 16) % kCount;
    std::string word = kWords[a < b ? a : b];
    if ((r >> 32) % 53 == 0) word = std::to_string((r >> 40) % 10000);
    if (in_sentence == 0) word[0] = static_cast<char>(std::toupper(word[0]));
    text.insert(text.end(), word.begin(), word.end());
    ++in_sentence;
    const uint64_t p = (r >> 24) % 100;
    if (in_sentence > 4 && p < 9) {
      text.push_back('.');
      text.push_back(p < 2 ? '\n' : ' ');
      in_sentence = 0;
    } else if (p < 15) {
      text.push_back(',');
      text.push_back(' ');
    } else {
      text.push_back(' ');
    }
  }
  text.resize(size);
  return text;
}

const std::vector<uint8_t>& Text() {
  static const std::vector<uint8_t> text = EnglishLikeText(kTextSize);
  return text;
}

void BM_CompressText(benchmark::State& state) {
  const std::vector<uint8_t>& text = Text();
  size_t frame_size = 0;
  for (auto _ : state) {
    std::vector<uint8_t> frame = kestoval::CompressBlock(text.data(), text.size());
    frame_size = frame.size();
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["ratio"] = static_cast<double>(frame_size) / static_cast<double>(text.size());
}
BENCHMARK(BM_CompressText)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_DecompressText(benchmark::State& state) {
  const std::vector<uint8_t>& text = Text();
  const std::vector<uint8_t> frame = kestoval::CompressBlock(text.data(), text.size());
  std::vector<uint8_t> output;
  for (auto _ : state) {
    if (!kestoval::DecompressBlock(frame.data(), frame.size(), &output)) {
      state.SkipWithError("frame did not decode");
      break;
    }
    benchmark::DoNotOptimize(output.data());
  }
  if (output != text) state.SkipWithError("round trip changed the text");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecompressText)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
