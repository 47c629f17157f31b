/*
 * Tests the block codec through CompressBlock, DecompressBlock, DecompressedSizeOf and FileCodec.
 * Compression is checked byte for byte against fixed frames and a fixture file, and for the header
 * width each input size selects. Decompression must accept consistent frames and refuse
 * inconsistent ones with an empty output, without allocating when the header alone shows the
 * fault. It must also survive every truncation and byte flip. Inputs come from deterministic
 * helpers: a linear congruential generator for noise, a word list for text, and a sequence of
 * back-copies. FileCodec tests run in a fresh TempDir for each test and check return codes and
 * target contents.
 */
#include "util/block_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace kestoval {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::ReadWholeFile;
using testing::TempDir;

Bytes Of(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string AsText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Reads two hex digits per byte; an odd last digit is dropped and an empty string gives no bytes.
Bytes FromHex(std::string_view hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// Each byte is bits 16 to 23 of the next linear congruential state, so the same seed always gives
// the same bytes.
Bytes RandomBytes(size_t size, uint32_t seed) {
  Bytes bytes(size);
  for (uint8_t& b : bytes) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return bytes;
}

// Sentences of a few words, with the repeats that ordinary text has.
Bytes Sentences(size_t size) {
  // "the" is listed twice and so is drawn more often than the other words.
  static const char* const kWords[] = {"the",    "patcher", "downloads", "a",      "file",   "and",
                                       "checks", "its",     "digest",    "before", "the",    "game",
                                       "starts", "again",   "when",      "server", "answers"};
  Bytes text;
  uint32_t seed = 7;
  while (text.size() < size) {
    seed = seed * 1103515245u + 12345u;
    const std::string word = kWords[(seed >> 16) % std::size(kWords)];
    text.insert(text.end(), word.begin(), word.end());
    // About one separator in nine is a full stop. The final resize may cut the last word short so
    // that the size is exact.
    text.push_back((seed >> 8) % 9 == 0 ? '.' : ' ');
  }
  text.resize(size);
  return text;
}

// A prefix of pseudo-random bytes, then copies of earlier bytes at chosen distances and
// lengths (each followed by fresh random bytes), so that the frame holds every copy form.
Bytes CopyFormsInput() {
  Bytes bytes;
  uint32_t state = 12345;
  auto random_bytes = [&](size_t count) {
    for (size_t i = 0; i < count; ++i) {
      state = state * 1103515245u + 12345u;
      bytes.push_back(static_cast<uint8_t>(state >> 16));
    }
  };
  // These 600 bytes come before any copy and exceed the largest distance of 550, so the first copy
  // reads from index 50 and no index goes below zero.
  random_bytes(600);
  const struct {
    size_t distance;
    size_t length;
  } copies[] = {{550, 255}, {500, 255}, {10, 3}, {500, 3}, {300, 10}, {100, 25}, {400, 100}};
  for (const auto& copy : copies) {
    // Copies one byte at a time from the growing vector. With 651 copied and 56 fresh bytes, the
    // input totals 1307 bytes.
    for (size_t i = 0; i < copy.length; ++i) bytes.push_back(bytes[bytes.size() - copy.distance]);
    random_bytes(8);
  }
  return bytes;
}

Bytes Compress(const Bytes& input) { return CompressBlock(input.data(), input.size()); }

bool Decompress(const Bytes& frame, Bytes* output) {
  return DecompressBlock(frame.data(), frame.size(), output);
}

// The top byte is widened to uint32_t before the shift by 24. The other bytes are promoted to int,
// and 0xFF shifted that far would not fit in its positive range.
uint32_t Le32(const Bytes& bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
         static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// Frames as the format's own 1.5.0 release writes them at level 3 (produced by a build of
// it, filler bytes of short bodies set to zero).
TEST(CompressBlockTest, WritesTheFormatsFrames) {
  const struct {
    const char* name;
    std::string input;
    const char* frame;
  } kCases[] = {
      {"one byte, filled up to a 9-byte body", "a", "4d0c01000000806100000000"},
      {"four bytes, filled up to a 9-byte body", "abcd", "4d0c04000000806162636400"},
      {"ten literals", "abcdefghij", "4d110a000000806162636465666768696a"},
      {"short copies", "abcabcabcabcabcabcabcabc", "4d101808000080616263fa0063616263"},
      {"mixed", "Hello, hello, hello world! Hello, hello, hello world!!",
       "4d20360001028048656c6c6f2c2068e20120776f726c642120d70d006c642121"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Compress(Of(c.input)), FromHex(c.frame)) << c.name;
  }
}

TEST(CompressBlockTest, WritesEveryCopyForm) {
  // The fixture was written by the format's 1.5.0 release, level 3, from CopyFormsInput();
  // its body holds each of the five copy item forms.
  const std::string golden = ReadWholeFile(KESTOVAL_SOURCE_DIR "/tests/util/data/copy_forms.qlz");
  ASSERT_FALSE(golden.empty());
  const Bytes input = CopyFormsInput();
  EXPECT_EQ(AsText(Compress(input)), golden);

  Bytes output;
  // Decoding the fixture itself checks the reader on all copy forms, apart from what this build's
  // compressor writes.
  ASSERT_TRUE(Decompress(Of(golden), &output));
  EXPECT_EQ(output, input);
}

TEST(CompressBlockTest, HeaderWidthFollowsInputSize) {
  const struct {
    const char* name;
    size_t size;
    uint8_t flags;
  } kCases[] = {
      {"215 bytes, short header", 215, 0x4D},
      {"216 bytes, long header", 216, 0x4F},
  };
  for (const auto& c : kCases) {
    const Bytes input = Sentences(c.size);
    const Bytes frame = Compress(input);
    ASSERT_FALSE(frame.empty()) << c.name;
    EXPECT_EQ(frame[0], c.flags) << c.name;
    // The flag bit of value 2 selects the long header: frame size as 32 bits at offset 1 and input
    // size at offset 5. The short header holds them as single bytes at offsets 1 and 2. The two
    // cases fix the switch between 215 and 216 input bytes.
    if (c.flags & 2) {
      EXPECT_EQ(Le32(frame, 1), frame.size()) << c.name;
      EXPECT_EQ(Le32(frame, 5), c.size) << c.name;
    } else {
      EXPECT_EQ(frame[1], frame.size()) << c.name;
      EXPECT_EQ(frame[2], c.size) << c.name;
    }
    Bytes output;
    EXPECT_TRUE(Decompress(frame, &output)) << c.name;
    EXPECT_EQ(output, input) << c.name;
  }
}

TEST(CompressBlockTest, RepeatedByteUsesLongHeader) {
  // 1000 does not fit in the short header's one size byte, so even a frame under 100 bytes takes
  // the long header.
  const Bytes input(1000, 0x41);
  const Bytes frame = Compress(input);
  ASSERT_GE(frame.size(), 9u);
  EXPECT_EQ(frame[0], 0x4F);
  EXPECT_EQ(Le32(frame, 1), frame.size());
  EXPECT_EQ(Le32(frame, 5), 1000u);
  EXPECT_LT(frame.size(), 100u);
  Bytes output;
  ASSERT_TRUE(Decompress(frame, &output));
  EXPECT_EQ(output, input);
}

TEST(CompressBlockTest, StoresWhatDoesNotShrink) {
  const Bytes input = RandomBytes(4096, 1);
  const Bytes frame = Compress(input);
  // Incompressible input is stored as the 9-byte long header followed by the input unchanged. Its
  // flags 0x4E differ from a compressed long frame's 0x4F only in the lowest bit.
  ASSERT_EQ(frame.size(), input.size() + 9);
  EXPECT_EQ(frame[0], 0x4E);
  EXPECT_EQ(Le32(frame, 1), input.size() + 9);
  EXPECT_EQ(Bytes(frame.begin() + 9, frame.end()), input);
  Bytes output;
  ASSERT_TRUE(Decompress(frame, &output));
  EXPECT_EQ(output, input);
}

TEST(CompressBlockTest, NeverGivesUpBeforeTheFirstFullControlWord) {
  // 41 random bytes fill only one control word, so the give-up test never runs.
  const Bytes frame = Compress(RandomBytes(41, 2));
  ASSERT_FALSE(frame.empty());
  // 0x4D marks a compressed short frame, kept here even though 41 random bytes do not shrink.
  EXPECT_EQ(frame[0], 0x4D);
}

TEST(CompressBlockTest, RefusesEmptyInput) {
  // A real pointer with size 0; the empty result is the refusal.
  const uint8_t byte = 0;
  EXPECT_TRUE(CompressBlock(&byte, 0).empty());
}

TEST(CompressBlockTest, TinyInputsRoundTrip) {
  for (size_t size = 1; size <= 4; ++size) {
    const Bytes input = RandomBytes(size, static_cast<uint32_t>(size));
    const Bytes frame = Compress(input);
    // Inputs of 1 to 4 bytes all give a 12-byte frame: the 7 bytes before the data, the data, then
    // 5 - size zero bytes. For example, a single byte is followed by 4 zeros.
    ASSERT_EQ(frame.size(), 12u) << size;
    EXPECT_EQ(frame[1], 12) << size;
    EXPECT_EQ(Bytes(frame.begin() + 7 + size, frame.end()), Bytes(5 - size, 0)) << size;
    Bytes output;
    EXPECT_TRUE(Decompress(frame, &output)) << size;
    EXPECT_EQ(output, input) << size;
  }
}

TEST(BlockCodecTest, RoundTripsVariedInputs) {
  const struct {
    const char* name;
    std::function<Bytes()> make;
  } kCases[] = {
      {"text", [] { return Sentences(100000); }},
      {"large text", [] { return Sentences(5 << 20); }},
      {"zeros", [] { return Bytes(1 << 20, 0); }},
      {"random", [] { return RandomBytes(100000, 3); }},
      {"two letters",
       [] {
         Bytes b = RandomBytes(200000, 4);
         for (uint8_t& x : b) x = 'a' + (x & 1);
         return b;
       }},
      // Repeats just inside and just beyond the largest distance.
      {"far repeats",
       [] {
         Bytes b = RandomBytes(131072, 5);
         // i % 3 cycles the copy distance through 131070, 131071 and 131072.
         for (size_t i = 0; i < 100000; ++i) b.push_back(b[b.size() - 131070 - (i % 3)]);
         return b;
       }},
      {"text with noise",
       [] {
         Bytes b = Sentences(300000);
         const Bytes noise = RandomBytes(b.size(), 6);
         // Steps of 1 to 64 bytes replace roughly one byte in 32 with noise, breaking up the
         // text's repeats.
         for (size_t i = 0; i < b.size(); i += 1 + noise[i] % 64) b[i] = noise[i];
         return b;
       }},
  };
  for (const auto& c : kCases) {
    const Bytes input = c.make();
    const Bytes frame = Compress(input);
    ASSERT_FALSE(frame.empty()) << c.name;
    // DecompressedSizeOf reads only the header's claim, which must equal the input size.
    EXPECT_EQ(DecompressedSizeOf(frame.data(), frame.size()), input.size()) << c.name;
    Bytes output;
    EXPECT_TRUE(Decompress(frame, &output)) << c.name;
    // Compared with == so that a failure on megabyte inputs does not print both vectors.
    EXPECT_TRUE(output == input) << c.name;
  }
}

TEST(DecompressBlockTest, AcceptsConsistentFrames) {
  const struct {
    const char* name;
    const char* frame;
    std::string output;
  } kCases[] = {
      {"literals", "4d110a000000806162636465666768696a", "abcdefghij"},
      {"bytes after the frame are ignored", "4d110a000000806162636465666768696aeeee", "abcdefghij"},
      {"stored", "4c0d0a6162636465666768696a", "abcdefghij"},
      // Four literals, then 18 bytes from 4 back, then the last four as literals.
      {"overlapping copy",
       "4d111a1000008061626364"
       "3e01"
       "7778797a",
       "abcdabcdabcdabcdabcdabwxyz"},
  };
  // The frame size in the header, not the buffer length, bounds the read, as the case with
  // trailing bytes shows.
  for (const auto& c : kCases) {
    Bytes output;
    EXPECT_TRUE(Decompress(FromHex(c.frame), &output)) << c.name;
    EXPECT_EQ(AsText(output), c.output) << c.name;
  }
}

TEST(DecompressBlockTest, RefusesInconsistentFrames) {
  // `by_header`: refused from the header alone, before any output is allocated.
  const struct {
    const char* name;
    const char* frame;
    bool by_header;
  } kCases[] = {
      {"empty", "", true},
      {"shorter than a short header", "4d11", true},
      {"shorter than a long header", "4f11000000", true},
      {"frame size beyond the source", "4d110a00000080616263646566676869", true},
      {"frame size under the header", "4d020a000000806162636465666768696a", true},
      {"stored sizes disagree", "4c0d0b6162636465666768696a", true},
      {"stored frame larger than its source", "4c0e0b6162636465666768696a", true},
      {"4 GB claimed by a 20-byte frame", "4f14000000ffffffff01000080000000000000000000", true},
      {"body ends before the output is full", "4d100a00000080616263646566676869", false},
      {"copy before the output's start", "4d0b0a010000800c000000", false},
      {"copy from less than three back", "4d131e10000080616263640800000000000000", false},
      {"copy into the last four bytes",
       "4d11191000008061626364"
       "3e01"
       "7778797a",
       false},
  };
  for (const auto& c : kCases) {
    const Bytes frame = FromHex(c.frame);
    Bytes output;
    // Every refusal must leave the output empty; by_header cases must also leave its capacity at
    // zero.
    EXPECT_FALSE(Decompress(frame, &output)) << c.name;
    EXPECT_TRUE(output.empty()) << c.name;
    if (c.by_header) {
      EXPECT_EQ(output.capacity(), 0u) << c.name << ": allocated all the same";
    }
  }
}

TEST(DecompressBlockTest, RefusesClaimsNoBodyCanFill) {
  // The most a body byte can yield is 255 bytes from a 4-byte copy item; a claim above 64
  // times the body is refused before anything is allocated, a smaller one is left to the
  // decoder's checks.
  Bytes frame = Compress(Bytes(100000, 'x'));
  // 100000 bytes need the long header, whose 9 bytes come before the body; the claim sits at
  // offsets 5 to 8, little-endian.
  const size_t body = frame.size() - 9;
  // The first claim is the smallest one over the limit: with a body of 300 bytes it would be
  // 19201.
  for (uint32_t claim : {static_cast<uint32_t>(64 * body + 1), 0xFFFFFFFFu}) {
    for (int i = 0; i < 4; ++i) frame[5 + i] = static_cast<uint8_t>(claim >> (8 * i));
    Bytes output;
    EXPECT_FALSE(Decompress(frame, &output)) << claim;
    EXPECT_EQ(output.capacity(), 0u) << claim;
  }
}

TEST(DecompressBlockTest, SurvivesEveryTruncationAndByteFlip) {
  const Bytes frame = Compress(CopyFormsInput());
  // Every strict prefix, including the empty one, must be refused.
  for (size_t size = 0; size < frame.size(); ++size) {
    Bytes output;
    EXPECT_FALSE(DecompressBlock(frame.data(), size, &output)) << "truncated to " << size;
  }
  for (size_t at = 0; at < frame.size(); ++at) {
    Bytes flipped = frame;
    flipped[at] ^= 0x5A;
    Bytes output;
    // A flipped frame may still decode, but then its output must be exactly the size its header
    // claims.
    if (Decompress(flipped, &output)) {
      EXPECT_EQ(output.size(), DecompressedSizeOf(flipped.data(), flipped.size())) << at;
    }
  }
}

TEST(DecompressedSizeOfTest, ReadsTheClaim) {
  const struct {
    const char* name;
    const char* frame;
    size_t size;
  } kCases[] = {
      {"short header", "4d110a", 10},
      {"long header", "4f14000000e8030000", 1000},
      {"long header cut short", "4f14000000e80300", 0},
      {"nothing", "", 0},
  };
  // A size is read only when the whole header is present: three bytes are enough for a short
  // header, eight are not enough for a long one.
  for (const auto& c : kCases) {
    const Bytes frame = FromHex(c.frame);
    EXPECT_EQ(DecompressedSizeOf(frame.data(), frame.size()), c.size) << c.name;
  }
}

// Gives each test its own temporary folder.
class FileCodecTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(FileCodecTest, CompressesAndDecompressesFiles) {
  const Bytes text = Sentences(300000);
  dir_.Write("plain", AsText(text));
  // The stale content checks that an existing target is replaced entirely.
  dir_.Write("packed", "old content that must go");
  ASSERT_EQ(FileCodec('e', dir_.Path("plain"), dir_.Path("packed")), 0);
  // A compressed file holds exactly the frame CompressBlock gives for its content.
  EXPECT_EQ(dir_.Read("packed"), AsText(Compress(text)));

  ASSERT_EQ(FileCodec('d', dir_.Path("packed"), dir_.Path("again")), 0);
  EXPECT_EQ(dir_.Read("again"), AsText(text));
}

TEST_F(FileCodecTest, AnyLetterButDCompresses) {
  dir_.Write("plain", "abcdefghij");
  ASSERT_EQ(FileCodec('x', dir_.Path("plain"), dir_.Path("packed")), 0);
  EXPECT_EQ(dir_.Read("packed"), AsText(FromHex("4d110a000000806162636465666768696a")));
}

TEST_F(FileCodecTest, EmptyOrBadSourceGivesEmptyTarget) {
  const struct {
    const char* name;
    char mode;
    std::string source;
  } kCases[] = {
      {"empty source compressed", 'e', ""},
      {"empty source decompressed", 'd', ""},
      {"inconsistent frame", 'd', AsText(FromHex("4c0d0b6162636465666768696a"))},
      {"truncated frame", 'd', AsText(FromHex("4d110a00000080616263646566676869"))},
  };
  for (const auto& c : kCases) {
    dir_.Write("source", c.source);
    dir_.Write("target", "stale");
    // A source that is empty or does not decode still returns 0, and the target is left existing
    // and empty.
    EXPECT_EQ(FileCodec(c.mode, dir_.Path("source"), dir_.Path("target")), 0) << c.name;
    EXPECT_TRUE(dir_.Exists("target")) << c.name;
    EXPECT_EQ(dir_.Read("target"), "") << c.name;
  }
}

TEST_F(FileCodecTest, FailsWhenSourceOrTargetCannotBeOpened) {
  dir_.Write("plain", "abcdefghij");
  dir_.Write("folder/inner", "x");
  // A missing source or a folder as source gives 1 and creates no target. A target in a missing
  // folder, or a target that is a folder, also gives 1.
  EXPECT_EQ(FileCodec('e', dir_.Path("absent"), dir_.Path("target")), 1);
  EXPECT_FALSE(dir_.Exists("target"));
  EXPECT_EQ(FileCodec('e', dir_.Path("folder"), dir_.Path("target")), 1);
  EXPECT_FALSE(dir_.Exists("target"));
  EXPECT_EQ(FileCodec('e', dir_.Path("plain"), dir_.Path("no/such/folder/target")), 1);
  EXPECT_EQ(FileCodec('d', dir_.Path("plain"), dir_.Path("folder")), 1);
}

}  // namespace
}  // namespace kestoval
