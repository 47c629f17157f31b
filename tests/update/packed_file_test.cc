/*
 * Tests expansion of packed streams, in which a bit stream of literal, match and end tokens is
 * turned into bytes through a window of 16384 positions. Streams built by hand with
 * PackedStreamWriter pin down single rules: bit order, overlapping copies, wrap-around, zeroed
 * unwritten positions, and a fresh window on each call. PackBytes round trips check that the
 * packer and the expander agree on large and awkward inputs. Expand feeds bytes straight to
 * ExpandPackedBytes and captures standard output, where a stream that runs out of bits reports its
 * error. ExpandPackedFile covers the file-path cases.
 */
#include "update/packed_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/packer.h"
#include "tests/support/temp_dir.h"

namespace kestoval {
namespace {

using testing::PackBytes;
using testing::PackBytesWithoutEnd;
using testing::PackedStreamWriter;
using testing::TempDir;

// The exact text printed on standard output when the stream runs out of bits before an end token.
constexpr char kInputBitError[] = "Fatal error in InputBit!\n";

std::string AsText(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

struct Expansion {
  bool ok;
  std::string output;
  std::string printed;  // what went to standard output
};

Expansion Expand(const std::string& file) {
  // Output starts as "stale", and no expectation contains it, so every case also checks that
  // expansion replaces the vector's contents rather than appending.
  std::vector<uint8_t> output = {'s', 't', 'a', 'l', 'e'};
  ::testing::internal::CaptureStdout();
  bool ok = ExpandPackedBytes(reinterpret_cast<const uint8_t*>(file.data()), file.size(), &output);
  std::string printed = ::testing::internal::GetCapturedStdout();
  return {ok, AsText(output), printed};
}

// Varied text with repeats near and far, so that matches reach across the whole window.
std::string SampleText(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"patch",  "file",  "list", "window", "stream", "token",
                                       "server", "game",  "the",  "of",     "and",    "update",
                                       "digest", "fetch", "a",    "packed", "bit",    "\n"};
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < size) {
    text += kWords[random() % std::size(kWords)];
    text += random() % 7 == 0 ? ", " : " ";
    // An occasional random number breaks up the word repeats, so the matches vary in length.
    if (random() % 50 == 0) text += std::to_string(random());
  }
  text.resize(size);
  return text;
}

TEST(PackedFileTest, ExpandsHandMadeStreams) {
  struct Row {
    const char* name;
    std::function<void(PackedStreamWriter*)> write;
    std::string expected;
  };
  const Row kRows[] = {
      {"lone end token", [](PackedStreamWriter*) {}, ""},
      {"one literal", [](PackedStreamWriter* w) { w->Literal(0x41); }, "A"},
      {"overlapping match after a literal at W=1",
       [](PackedStreamWriter* w) {
         // Byte j lands at position j+1, so 'x' sits at position 1. Copying three bytes from there
         // reads each byte just written, giving "xxxx".
         w->Literal('x');
         w->Match(1, 3);
       },
       "xxxx"},
      {"longest match repeats a pair",
       [](PackedStreamWriter* w) {
         w->Literal('a');
         w->Literal('b');
         // 'a' and 'b' sit at positions 1 and 2. Eighteen bytes copied from position 1 alternate
         // through the bytes being written, giving 2 + 18 = 20 characters.
         w->Match(1, 18);
       },
       "abababababababababab"},
      {"match copies from the middle",
       [](PackedStreamWriter* w) {
         for (char c : std::string("0123456789")) w->Literal(static_cast<uint8_t>(c));
         // The digits fill positions 1 to 10, so position 4 holds '3', and five bytes copied from
         // it give "34567".
         w->Match(4, 5);
       },
       "012345678934567"},
      {"unwritten positions read as zero",
       [](PackedStreamWriter* w) {
         w->Literal('q');
         // Only position 1 was written, so positions 100 to 103 still hold zero bytes.
         w->Match(100, 4);
       },
       std::string("q\0\0\0\0", 5)},
  };
  for (const Row& row : kRows) {
    PackedStreamWriter writer;
    row.write(&writer);
    // Every row ends its stream properly, so each must report success and print nothing.
    writer.End();
    Expansion got = Expand(writer.File());
    EXPECT_TRUE(got.ok) << row.name;
    EXPECT_EQ(got.output, row.expected) << row.name;
    EXPECT_EQ(got.printed, "") << row.name;
  }
}

TEST(PackedFileTest, ReadsBitsMostSignificantFirstAndIgnoresHeaderAndTail) {
  // Bits: 1 01000001 (literal 'A'), 0 00000000000000 (end), then 0xFF bytes that are never
  // read. The header is not checked.
  const std::string kFile("\xDE\xAD\xBE\xEF\xA0\x80\x00\xFF\xFF", 9);
  Expansion got = Expand(kFile);
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.output, "A");

  // The end token may stop in the middle of a byte; a match field may span three bytes.
  PackedStreamWriter writer;
  writer.Literal('z');
  writer.Literal('y');
  // 'z' and 'y' sit at positions 1 and 2. Eighteen bytes copied from position 2 keep re-reading
  // 'y', giving 'z' followed by 19 'y's, 20 bytes in all.
  writer.Match(2, 3 + 15);
  writer.End();
  // These seven set bits follow the end token and must never be read.
  writer.Bits(0x7F, 7);
  got = Expand(writer.File(0xFFFFFFFF));
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.output, "zyyyyyyyyyyyyyyyyyyy");
}

TEST(PackedFileTest, PositionsWrapAroundTheWindow) {
  // 16384 literals fill the window: byte j lands at position (j + 1) mod 16384, so byte
  // 16382 is at 16383, byte 16383 at 0, and the write position is back at 1.
  std::string window(16384, '\0');
  // Letters cycle through 23 values, so neighbouring positions differ and the position a copy read
  // from can be told apart.
  for (size_t j = 0; j < window.size(); ++j) window[j] = static_cast<char>('a' + j % 23);
  struct Row {
    const char* name;
    uint32_t position;
    std::string expected;
  };
  // Writing restarts at position 1. The first copied byte (window[16382], read from 16383)
  // overwrites position 1 before the third read reaches it, so the third byte repeats
  // window[16382].
  const Row kRows[] = {
      {"across the wrap, overlapping the bytes just written",
       16383,
       {window[16382], window[16383], window[16382]}},
      {"a full window back, read before it is overwritten", 1, {window[0], window[1], window[2]}},
      {"from inside the window", 16000, {window[15999], window[16000], window[16001]}},
  };
  for (const Row& row : kRows) {
    PackedStreamWriter writer;
    for (char c : window) writer.Literal(static_cast<uint8_t>(c));
    writer.Match(row.position, 3);
    writer.End();
    Expansion got = Expand(writer.File());
    EXPECT_TRUE(got.ok) << row.name;
    EXPECT_EQ(got.output, window + row.expected) << row.name;
  }
}

TEST(PackedFileTest, EachExpansionStartsFromAClearWindow) {
  PackedStreamWriter full;
  for (int i = 0; i < 20000; ++i) full.Literal('Z');
  full.End();
  // 20000 'Z' literals wrap the whole window, so any window state kept across calls would show up
  // as 'Z's in the next expansion.
  ASSERT_TRUE(Expand(full.File()).ok);

  PackedStreamWriter reader;
  // With nothing written yet, this match yields three zero bytes only if the window was cleared.
  reader.Match(500, 3);
  reader.End();
  Expansion got = Expand(reader.File());
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.output, std::string(3, '\0'));
}

TEST(PackedFileTest, RunningOutOfBitsKeepsWhatWasExpanded) {
  const std::string plain = SampleText(5000, 7);
  const std::string packed = PackBytes(plain);

  // Without an end token the whole text still comes out, but the call reports failure and prints
  // the error.
  Expansion got = Expand(PackBytesWithoutEnd(plain));
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.output, plain);
  EXPECT_EQ(got.printed, kInputBitError);

  // Each cut is a prefix of the packed file, so whatever comes out must be a prefix of plain. Cuts
  // of five bytes or fewer yield no output at all.
  for (size_t cut : {size_t{0}, size_t{3}, size_t{4}, size_t{5}, packed.size() / 2,
                     packed.size() - 2, packed.size() - 1}) {
    got = Expand(packed.substr(0, cut));
    EXPECT_FALSE(got.ok) << "cut at " << cut;
    EXPECT_EQ(got.printed, kInputBitError) << "cut at " << cut;
    // compare over got.output.size() bytes of plain is the prefix check.
    EXPECT_EQ(plain.compare(0, got.output.size(), got.output), 0) << "cut at " << cut;
    if (cut <= 5) {
      EXPECT_EQ(got.output, "") << "cut at " << cut;
    }
  }

  // A token cut inside its fields produces nothing of itself.
  PackedStreamWriter writer;
  writer.Literal('k');
  // A zero flag followed by a nonzero 14-bit position cannot be the end token, and its length
  // field is missing. The token is therefore cut, and only the earlier 'k' survives.
  writer.Bits(0, 1);
  writer.Bits(1, 14);
  got = Expand(writer.File());
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.output, "k");
  EXPECT_EQ(got.printed, kInputBitError);
}

TEST(PackedFileTest, UnopenableFileGivesFalseAndEmptyOutput) {
  TempDir dir;
  // Both a missing path and a folder fail to open. The output is cleared and nothing is printed,
  // unlike a truncated stream, which prints the error.
  for (const std::string& path : {dir.Path("missing.aup"), dir.path()}) {
    std::vector<uint8_t> output = {1, 2, 3};
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(ExpandPackedFile(path, &output)) << path;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << path;
    EXPECT_TRUE(output.empty()) << path;
  }
}

TEST(PackedFileTest, PackerRoundTrips) {
  std::mt19937 random(11);
  std::string noise(40000, '\0');
  // Random bytes give the packer almost no repeats to find.
  for (char& c : noise) c = static_cast<char>(random());
  std::string period(16384, '\0');
  for (char& c : period) c = static_cast<char>(random());
  struct Row {
    const char* name;
    std::string plain;
  };
  const Row kRows[] = {
      {"empty", ""},
      {"one byte", "A"},
      {"short repeat", "abcabcabcabcabcabcabcabc"},
      {"varied text past the window", SampleText(100000, 3)},
      {"random bytes", noise},
      {"long run of zeros", std::string(70000, '\0')},
      {"period of exactly one window", period + period + period.substr(0, 5000)},
  };
  TempDir dir;
  for (const Row& row : kRows) {
    dir.Write("file.aup", PackBytes(row.plain));
    std::vector<uint8_t> output;
    EXPECT_TRUE(ExpandPackedFile(dir.Path("file.aup"), &output)) << row.name;
    EXPECT_EQ(AsText(output), row.plain) << row.name;
  }
}

}  // namespace
}  // namespace kestoval
