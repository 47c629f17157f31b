// Block codec throughput on 64 MiB of English-like text (input bytes per second, both ways).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "util/block_codec.h"

namespace {

// 64 << 20 is 67,108,864 bytes. It is the size of the one cached text that both benchmarks below
// compress and decompress.
constexpr size_t kTextSize = 64u << 20;

// Deterministic English-like text: a vocabulary of 20000 words built from common English
// syllables, drawn by Zipf's law, in sentences with commas, numbers and line breaks.
std::vector<uint8_t> EnglishLikeText(size_t size) {
  // Words are built by joining these fragments. kSyllableCount is derived from the array, so
  // fragments can be added without touching the drawing code.
  static const char* const kSyllables[] = {
      "the",  "an",  "in", "er",  "on",  "at",  "en",  "es",  "or", "ti", "is", "it",  "ar", "te",
      "ng",   "al",  "ed", "nd",  "to",  "ea",  "ou",  "ha",  "re", "se", "st", "le",  "co", "me",
      "de",   "hi",  "ri", "ro",  "ic",  "ne",  "ra",  "ve",  "li", "ma", "ce", "ta",  "la", "tion",
      "ment", "ing", "ly", "ous", "per", "pro", "con", "ver", "sh", "ch", "wh", "str", "ble"};
  constexpr size_t kSyllableCount = sizeof(kSyllables) / sizeof(kSyllables[0]);
  // A fixed nonzero seed makes the text identical on every run. A xorshift state of zero would
  // stay zero forever.
  uint64_t state = 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull;
  // One xorshift64 step. Every random choice below, from word shapes to word picks to punctuation,
  // draws from this single stream in a fixed order.
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  std::vector<std::string> words(20000);
  for (std::string& word : words) {
    // 1 + (0..2) + (1 in 4 chance of one more) gives words of 1 to 4 syllables.
    const size_t syllables = 1 + next() % 3 + (next() % 4 == 0 ? 1 : 0);
    for (size_t i = 0; i < syllables; ++i) word += kSyllables[next() % kSyllableCount];
  }
  // cumulative[i] is the harmonic sum 1 + 1/2 + ... + 1/(i+1), so word i has weight 1/(i+1). The
  // first three sums are 1, 1.5 and about 1.833.
  std::vector<double> cumulative(words.size());
  double total = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    total += 1.0 / static_cast<double>(i + 1);
    cumulative[i] = total;
  }

  std::vector<uint8_t> text;
  text.reserve(size + 64);
  size_t in_sentence = 0;
  while (text.size() < size) {
    const uint64_t r = next();
    // r >> 11 keeps 53 bits; scaling by 2^-53 gives a uniform value in [0, 1), and scaling by
    // total gives one in [0, total). A pick of 1.2 makes lower_bound stop at 1.5, choosing word 1.
    const double pick = static_cast<double>(r >> 11) * 0x1p-53 * total;
    const auto at = std::lower_bound(cumulative.begin(), cumulative.end(), pick);
    // Rounding can put pick above the last sum, where lower_bound returns end. The min clamps that
    // case to the last word.
    std::string word = words[std::min<size_t>(at - cumulative.begin(), words.size() - 1)];
    // About one word in 61 is replaced by a number from 0 to 99999.
    if (r % 61 == 0) word = std::to_string(r % 100000);
    // word is never empty here, since every syllable and every to_string result has at least one
    // character.
    if (in_sentence == 0) word[0] = static_cast<char>(std::toupper(word[0]));
    text.insert(text.end(), word.begin(), word.end());
    ++in_sentence;
    // p runs from 0 to 99. Once a sentence has 4 or more words, p 0-7 ends it, with a newline for
    // p 0-1. Otherwise p below 14 adds a comma.
    const uint64_t p = (r >> 3) % 100;
    if (in_sentence > 3 && p < 8) {
      text.push_back('.');
      text.push_back(p < 2 ? '\n' : ' ');
      in_sentence = 0;
    } else if (p < 14) {
      text.push_back(',');
      text.push_back(' ');
    } else {
      text.push_back(' ');
    }
  }
  // The loop can overshoot by one word plus its punctuation. The extra 64 bytes of reserve cover
  // this, and resize trims to exactly size.
  text.resize(size);
  return text;
}

const std::vector<uint8_t>& Text() {
  // A function-local static is built once, on the first call, and shared by both benchmarks. Each
  // benchmark calls Text() before its timed loop, so generation is never timed.
  static const std::vector<uint8_t> text = EnglishLikeText(kTextSize);
  return text;
}

void BM_CompressText(benchmark::State& state) {
  const std::vector<uint8_t>& text = Text();
  size_t frame_size = 0;
  for (auto _ : state) {
    // The whole 64 MiB is compressed as a single block on each iteration.
    std::vector<uint8_t> frame = kestoval::CompressBlock(text.data(), text.size());
    frame_size = frame.size();
    benchmark::DoNotOptimize(frame.data());
  }
  // Throughput counts input bytes, the same measure the decompression benchmark uses.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  // The ratio comes from the last iteration's frame; a value below 1 means the frame is smaller
  // than the text.
  state.counters["ratio"] = static_cast<double>(frame_size) / static_cast<double>(text.size());
}
BENCHMARK(BM_CompressText)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_DecompressText(benchmark::State& state) {
  const std::vector<uint8_t>& text = Text();
  // The frame is compressed once before the loop, so only decoding is timed.
  const std::vector<uint8_t> frame = kestoval::CompressBlock(text.data(), text.size());
  std::vector<uint8_t> output;
  for (auto _ : state) {
    if (!kestoval::DecompressBlock(frame.data(), frame.size(), &output)) {
      state.SkipWithError("frame did not decode");
      break;
    }
    benchmark::DoNotOptimize(output.data());
  }
  // The round trip is checked once after timing, on the output left by the last decode.
  if (output != text) state.SkipWithError("round trip changed the text");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecompressText)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

// No custom main is needed here; the library's default parses the flags and runs every benchmark
// registered above.
BENCHMARK_MAIN();
