// Packed-file expansion throughput (output bytes per second) on a 64 MiB packed file of
// varied text, made once per run with the test packer.

#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/packer.h"
#include "update/packed_file.h"

namespace {

// This is the target size of the packed file, not of the text it expands to.
constexpr size_t kPackedSize = 64u << 20;
// The 4 MiB sample measures how well this text packs.
constexpr size_t kSampleSize = 4u << 20;

// Sentences over a skewed vocabulary, with numbers, names and line breaks: repeats near and
// far, as in the game's text and script files.
std::string VariedText(size_t size, uint64_t seed) {
  // The order matters, because the min at the pick below makes earlier words more frequent.
  static const char* const kWords[] = {
      "the",     "of",       "and",       "to",      "in",      "a",         "is",       "that",
      "for",     "it",       "as",        "was",     "with",    "be",        "by",       "on",
      "not",     "this",     "are",       "from",    "at",      "which",     "have",     "an",
      "they",    "you",      "their",     "one",     "all",     "can",       "there",    "when",
      "will",    "would",    "patch",     "server",  "window",  "player",    "game",     "file",
      "version", "update",   "stream",    "token",   "packed",  "launcher",  "texture",  "mountain",
      "river",   "between",  "through",   "because", "without", "another",   "question", "morning",
      "evening", "language", "different", "quest",   "dungeon", "sword",     "shield",   "potion",
      "dragon",  "village",  "merchant",  "guild",   "level",   "experience"};
  constexpr size_t kCount = sizeof(kWords) / sizeof(kWords[0]);
  std::string text;
  text.reserve(size + 64);
  // Both callers pass seed 7, and the stream does not depend on size, so the sample text is a
  // prefix of the full text.
  uint64_t state = seed;
  size_t in_sentence = 0;
  while (text.size() < size) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    const uint64_t r = state;
    const size_t a = r % kCount;
    const size_t b = (r >> 16) % kCount;
    // The smaller of two uniform indices over the 70 words gives index k the chance (139 - 2k) /
    // 4900. That is about 2.8% for "the" and 1/4900 for "experience".
    std::string word = kWords[a < b ? a : b];
    // About 1 in 41 words becomes a number from 0 to 99999.
    if ((r >> 32) % 41 == 0) word = std::to_string((r >> 40) % 100000);
    // This test runs second, so the npc_ name wins when both tests hold.
    if ((r >> 32) % 97 == 1) word = "npc_" + std::to_string((r >> 44) % 4096) + ".dat";
    if (in_sentence == 0) word[0] = static_cast<char>(std::toupper(word[0]));
    text += word;
    ++in_sentence;
    const uint64_t p = (r >> 24) % 100;
    // A sentence ends only after at least 5 words, on p 0-8, with a newline for p 0-2.
    if (in_sentence > 4 && p < 9) {
      text += p < 3 ? ".\n" : ". ";
      in_sentence = 0;
    } else if (p < 15) {
      text += ", ";
    } else {
      text += ' ';
    }
  }
  // resize trims the overshoot of the last word and its punctuation.
  text.resize(size);
  return text;
}

// The packed file, about kPackedSize bytes, sized from the ratio of a sample.
const std::string& PackedFile() {
  static const std::string packed = [] {
    // ratio is packed size over text size for the sample. A text of kPackedSize / ratio bytes then
    // packs to about 64 MiB; for example, a ratio of 0.25 gives a 256 MiB text.
    double ratio =
        static_cast<double>(kestoval::testing::PackBytes(VariedText(kSampleSize, 7)).size()) /
        kSampleSize;
    return kestoval::testing::PackBytes(VariedText(static_cast<size_t>(kPackedSize / ratio), 7));
  }();
  return packed;
}

void BM_ExpandPackedBytes(benchmark::State& state) {
  const std::string& packed = PackedFile();
  std::vector<uint8_t> output;
  for (auto _ : state) {
    // output persists across iterations, and the throughput uses its size after the last
    // expansion, that is, output bytes.
    bool ok = kestoval::ExpandPackedBytes(reinterpret_cast<const uint8_t*>(packed.data()),
                                          packed.size(), &output);
    if (!ok) state.SkipWithError("expansion failed");
    benchmark::DoNotOptimize(output.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * output.size()));
  state.counters["packed_MiB"] = static_cast<double>(packed.size()) / (1 << 20);
  state.counters["output_MiB"] = static_cast<double>(output.size()) / (1 << 20);
}
BENCHMARK(BM_ExpandPackedBytes)->Unit(benchmark::kMillisecond);

// Through the file system, as the repair run does: read the whole file, then expand.
void BM_ExpandPackedFile(benchmark::State& state) {
  const std::string& packed = PackedFile();
  const char* base = std::getenv("TMPDIR");
  // A fixed file name under TMPDIR, or under /tmp when TMPDIR is unset or empty, is written once
  // per run.
  std::string path = std::string(base && *base ? base : "/tmp") + "/packed_file_bench.aup";
  FILE* file = std::fopen(path.c_str(), "wb");
  // If the file cannot be opened or the write is short, the benchmark is skipped before any
  // timing.
  if (!file || std::fwrite(packed.data(), 1, packed.size(), file) != packed.size()) {
    if (file) std::fclose(file);
    state.SkipWithError("cannot write the packed file");
    return;
  }
  std::fclose(file);
  std::vector<uint8_t> output;
  for (auto _ : state) {
    // Each iteration reads the whole file and expands it, and both steps are timed.
    if (!kestoval::ExpandPackedFile(path, &output)) state.SkipWithError("expansion failed");
    benchmark::DoNotOptimize(output.data());
  }
  // The file is deleted after the loop, and the throughput again counts output bytes.
  std::remove(path.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * output.size()));
}
BENCHMARK(BM_ExpandPackedFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
