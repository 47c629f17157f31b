/*
 * Checks that DigestFile gives the MD5 of a regular file and an errno for anything else, and that
 * DigestPrefetcher answers Digest with the same result a direct hash would give. The prefetcher is
 * built from an entry count, an index-to-path callback, a helper count and one more number. The
 * walk calls Reach for an entry before asking Digest about it, and calls FilesChanged after
 * altering files so digests begun earlier are not reused.
 */
#include "update/digest_prefetcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <future>
#include <string>
#include <vector>

#include "tests/support/game_tree.h"
#include "tests/support/temp_dir.h"
#include "util/md5.h"

namespace kestoval {
namespace {

using testing::Md5Hex;
using testing::TempDir;

// A missing digest becomes "none", which never equals a hex digest, so a failed read shows as a
// mismatch.
std::string TextOf(const FileDigest& result) {
  return result.digest ? Md5Text(*result.digest) : "none";
}

TEST(DigestFileTest, MatchesMd5OfFileAndRefusesWhatIsNoRegularFile) {
  TempDir folder;
  // Sizes straddle 1024 and reach several megabytes; zero checks the digest of empty input.
  for (size_t size : {0u, 1u, 1024u, 1025u, 512u * 1024 + 3, 3u * 1024 * 1024}) {
    std::string bytes(size, '\0');
    // The i / 1000 term shifts the pattern every thousand bytes so parts of the file are not
    // copies of each other.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 1000);
    std::string name = "f" + std::to_string(size);
    folder.Write(name, bytes);
    FileDigest result = DigestFile(folder.Path(name));
    EXPECT_EQ(TextOf(result), Md5Hex(bytes)) << size;
    EXPECT_EQ(TextOf(result), Md5Text(*Md5OfFile(folder.Path(name)))) << size;
  }
  EXPECT_EQ(DigestFile(folder.Path("missing")).open_error, ENOENT);
  EXPECT_EQ(DigestFile(folder.path()).open_error, EISDIR);
  // A FIFO with no writer blocks a plain blocking open for reading; DigestFile must return with an
  // error and no digest.
  ASSERT_EQ(mkfifo(folder.Path("pipe").c_str(), 0600), 0);
  FileDigest pipe = DigestFile(folder.Path("pipe"));  // must not wait for a writer
  EXPECT_FALSE(pipe.digest);
  EXPECT_NE(pipe.open_error, 0);
}

class DigestPrefetcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 40; ++i) {
      paths_.push_back(folder_.Path("f" + std::to_string(i)));
      // File i holds 1000 + 997 * i copies of byte i, so every file has its own size and content.
      folder_.Write("f" + std::to_string(i), std::string(1000 + i * 997, static_cast<char>(i)));
    }
  }
  TempDir folder_;
  std::vector<std::string> paths_;
};

TEST_F(DigestPrefetcherTest, GivesTheDigestOfEveryFileAskedFor) {
  // Zero helpers is included, so Digest must still answer when nothing is computed ahead.
  for (int helpers : {0, 1, 3}) {
    DigestPrefetcher prefetcher(
        paths_.size(), [&](size_t index) { return std::optional<std::string>(paths_[index]); },
        helpers, 4);
    for (size_t i = 0; i < paths_.size(); ++i) {
      prefetcher.Reach(i);
      if (i % 3 == 1) continue;  // entries the walk does not ask about
      EXPECT_EQ(TextOf(prefetcher.Digest(i, paths_[i])),
                Md5Hex(folder_.Read("f" + std::to_string(i))))
          << "helpers " << helpers << " entry " << i;
    }
  }
}

// A digest computed ahead is not used once the walk changed files after it was begun.
TEST_F(DigestPrefetcherTest, ChangedFilesAreDigestedAfresh) {
  std::promise<void> third_begun;
  DigestPrefetcher prefetcher(
      paths_.size(),
      [&](size_t index) {
        // With one helper working in order, reaching entry 2 means entry 1 is done.
        if (index == 2) third_begun.set_value();
        return std::optional<std::string>(paths_[index]);
      },
      1, 8);
  prefetcher.Reach(0);
  // Waiting makes the rewrite of f1 land after its early digest, so only FilesChanged keeps the
  // stale result from being returned.
  third_begun.get_future().wait();
  folder_.Write("f1", "changed by the walk");
  prefetcher.FilesChanged();
  prefetcher.Reach(1);
  EXPECT_EQ(TextOf(prefetcher.Digest(1, paths_[1])), Md5Hex("changed by the walk"));
}

TEST_F(DigestPrefetcherTest, AnswersForTheAskedPathOnly) {
  DigestPrefetcher prefetcher(
      paths_.size(), [&](size_t index) { return std::optional<std::string>(paths_[index]); }, 2, 8);
  prefetcher.Reach(0);
  // Index 0 is passed with the path of entry 5 and the result must be the digest of f5: the path
  // decides what is hashed.
  EXPECT_EQ(TextOf(prefetcher.Digest(0, paths_[5])), Md5Hex(folder_.Read("f5")));
}

}  // namespace
}  // namespace kestoval
