/*
 * Checks Md5 against known digests and in use: whole messages, the same message fed in pieces, and
 * reuse after Finish. It also checks the lowercase hex of Md5Text, and Md5OfFile on a file, a
 * missing path and a folder. Md5 is driven by Update calls followed by Finish, whose digest
 * Md5Text turns into 32 hex characters. The file tests capture stderr to check the message printed
 * with each failure.
 */
#include "util/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace kestoval {
namespace {

using testing::TempDir;

std::string DigestOf(const std::string& message) {
  Md5 md5;
  md5.Update(message.data(), message.size());
  return Md5Text(md5.Finish());
}

// Bytes (i * 7 + 3) mod 256, so that no block of the message repeats another.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return bytes;
}

struct Vector {
  const char* name;
  std::string message;
  const char* digest;
};

// Built once on first use and shared by the in-memory and file tests.
const std::vector<Vector>& Vectors() {
  static const std::vector<Vector> vectors = {
      // The test suite of RFC 1321, appendix A.5.
      {"empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"alphabet", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"alphanumeric", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"digits", "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // Padding edges: 55 bytes fit one block with the length, 56 need a second one.
      {"55 bytes", Pattern(55), "52c0e574e1198de5fe3f8f11440dcb1b"},
      {"56 bytes", Pattern(56), "46c9907fc908ee68b1e7b8e71286a518"},
      {"64 bytes", Pattern(64), "7160b8fb5e9e4023d549c3971fbaeead"},
      {"1024 bytes", Pattern(1024), "a66351d9c8f941b70a02eaf9c41e69c3"},
      {"1025 bytes", Pattern(1025), "ee57403eb3428e1a0be41fad4a70b174"},
      {"million a", std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
  };
  return vectors;
}

TEST(Md5Test, MatchesKnownDigests) {
  for (const Vector& v : Vectors()) {
    EXPECT_EQ(DigestOf(v.message), v.digest) << v.name;
  }
}

TEST(Md5Test, PiecesGiveTheSameDigestAsTheWhole) {
  const std::string message = Pattern(3000);
  // Piece sizes straddle the 64-byte block. The min clips the final piece: with pieces of 63 the
  // last one is 39 bytes. 3000 bytes leave a last partial block of 56, which needs an extra
  // padding block.
  for (size_t piece : {1u, 3u, 63u, 64u, 65u, 1000u}) {
    Md5 md5;
    for (size_t at = 0; at < message.size(); at += piece) {
      md5.Update(message.data() + at, std::min(piece, message.size() - at));
    }
    EXPECT_EQ(Md5Text(md5.Finish()), DigestOf(message)) << "piece " << piece;
  }
}

TEST(Md5Test, FinishLeavesTheObjectReadyForTheNextMessage) {
  Md5 md5;
  // A message finished here must leave no trace in the next, whose digest must equal that of "abc"
  // alone.
  md5.Update("something else", 14);
  md5.Finish();
  md5.Update("abc", 3);
  EXPECT_EQ(Md5Text(md5.Finish()), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5Test, TextIsLowercaseWithLeadingZeros) {
  // md5("144") begins with the byte 0x0A.
  EXPECT_EQ(DigestOf("144"), "0a09c8844ba8f0936c20bd791130d6b6");
  // Zero bytes in the middle must print as "00", so the text always has 32 characters.
  Md5Digest digest{};
  digest[0] = 0xAB;
  digest[15] = 0x01;
  EXPECT_EQ(Md5Text(digest), "ab000000000000000000000000000001");
}

TEST(Md5OfFileTest, DigestsFileContent) {
  TempDir dir;
  for (const Vector& v : Vectors()) {
    dir.Write("file", v.message);
    const std::optional<Md5Digest> digest = Md5OfFile(dir.Path("file"));
    ASSERT_TRUE(digest.has_value()) << v.name;
    EXPECT_EQ(Md5Text(*digest), v.digest) << v.name;
  }
}

TEST(Md5OfFileTest, MissingFileGivesNoDigestAndAMessage) {
  TempDir dir;
  ::testing::internal::CaptureStderr();
  const std::optional<Md5Digest> digest = Md5OfFile(dir.Path("absent"));
  const std::string error = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(digest.has_value());
  // The message ends with the system's error text for the failed open.
  EXPECT_EQ(error, "Can not find the file!: No such file or directory\n");
}

TEST(Md5OfFileTest, ReadErrorGivesDigestOfBytesBeforeIt) {
  // A folder opens for reading here but every read of it fails.
  TempDir dir;
  dir.Write("folder/inner", "x");
  ::testing::internal::CaptureStderr();
  const std::optional<Md5Digest> digest = Md5OfFile(dir.Path("folder"));
  const std::string error = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(digest.has_value());
  // No bytes were read, so the digest is that of the empty message.
  EXPECT_EQ(Md5Text(*digest), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(error, "Read error: Is a directory\n");
}

}  // namespace
}  // namespace kestoval
