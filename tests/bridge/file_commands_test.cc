/*
 * Sends the bridge's file commands through OnFSCommand against real files under a temporary folder
 * and checks the single reply that the movie host records for each command. Reply clears what the
 * movie host recorded, sends one command and hands back its one reply. Exists looks at the path
 * itself, so a link counts as present without being followed. The tests cover hex encoding,
 * reading and writing bytes, pattern deletes, wildcard lookups, deletes and renames, digests,
 * compression, named pipes and the background cache clear.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "app/process_state.h"
#include "bridge/bridge_services.h"
#include "bridge/command_bridge.h"
#include "bridge/file_tree.h"
#include "bridge/hex_text.h"
#include "platform/process_table.h"
#include "tests/bridge/fake_platform.h"
#include "tests/support/recording_movie_host.h"
#include "tests/support/temp_dir.h"

namespace kestoval {
namespace {

using testing::TempDir;

// The file commands on a real tree in the current folder.
class FileCommandsTest : public testing::FakeBridgeTest {
 protected:
  std::string Reply(const std::string& command, const std::string& args) {
    // Clearing first keeps replies from an earlier command in the same test out of the count.
    movie_.Clear();
    bridge_.OnFSCommand(command, args);
    std::vector<std::string> replies = movie_.Replies();
    // A count string instead of the reply makes a missing or doubled reply fail the comparison
    // with a readable value, such as "replies: 0".
    return replies.size() == 1 ? replies[0] : "replies: " + std::to_string(replies.size());
  }

  bool Exists(const std::string& relative) {
    struct stat info;
    // lstat, not stat: a link is found as an entry of its own and its target is never consulted,
    // which the link test relies on.
    return ::lstat(dir_.Path(relative).c_str(), &info) == 0;
  }
};

// HexToBytes reads two characters per byte. A non-hex character reads as 0 and a lone last
// character is dropped. Trace of "0aFfG1z": 0a, Ff, then G1 with G read as 0 gives 0x01, and the
// trailing z is dropped, so the result is three bytes.
TEST(HexTextTest, DecodesPairsAndIgnoresTheOddLastCharacter) {
  struct {
    const char* name;
    std::string text;
    std::string bytes;
  } const cases[] = {
      {"mixed case and junk", "0aFfG1z", std::string("\x0A\xFF\x01", 3)},
      {"empty", "", ""},
      {"one character", "A", ""},
      {"zero bytes", "0000", std::string(2, '\0')},
      {"junk reads 0", "zz-1", std::string("\x00\x01", 2)},
  };
  // Each case's name goes into the failure message, so a mismatch says which row broke.
  for (const auto& c : cases) EXPECT_EQ(HexToBytes(c.text), c.bytes) << c.name;
  // BytesToHex writes two uppercase digits per byte, zero bytes included.
  EXPECT_EQ(BytesToHex(std::string("\x00\x7F\x80", 3)), "007F80");
  std::string all;
  // All 256 byte values must come back unchanged after encoding and decoding.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(HexToBytes(BytesToHex(all)), all);
}

// READ_FILE answers with the file's bytes as hex after the comma. WRITE_FILE takes the name and
// the hex text split at the comma and answers 1 on success or 0 on failure.
TEST_F(FileCommandsTest, ReadAndWriteFileRoundTripBytes) {
  dir_.Write("three.bin", std::string("\x00\x7F\x80", 3));
  EXPECT_EQ(Reply("READ_FILE", "three.bin"), "COMPLETE_EVENT:READ_FILE,007F80");
  dir_.Write("empty.bin", "");
  EXPECT_EQ(Reply("READ_FILE", "empty.bin"), "COMPLETE_EVENT:READ_FILE,");
  // A folder reads as an empty payload, giving the same reply as an empty file.
  EXPECT_EQ(Reply("READ_FILE", "."), "COMPLETE_EVENT:READ_FILE,");

  EXPECT_EQ(Reply("WRITE_FILE", "w.bin,0aFfG1z"), "COMPLETE_EVENT:WRITE_FILE,1");
  EXPECT_EQ(dir_.Read("w.bin"), std::string("\x0A\xFF\x01", 3));
  dir_.Write("sub/old.bin", "a much longer old content");
  // The backslash is taken as a folder separator. The shorter new content fully replaces the
  // longer old content, so the file is truncated.
  EXPECT_EQ(Reply("WRITE_FILE", "sub\\old.bin,0D0A1A"), "COMPLETE_EVENT:WRITE_FILE,1");
  EXPECT_EQ(dir_.Read("sub/old.bin"), "\r\n\x1A");
  EXPECT_EQ(Reply("READ_FILE", "sub\\old.bin"), "COMPLETE_EVENT:READ_FILE,0D0A1A");
  // Without a comma there are no hex digits, and the file is created empty, still answering 1.
  EXPECT_EQ(Reply("WRITE_FILE", "e.bin"), "COMPLETE_EVENT:WRITE_FILE,1");
  EXPECT_EQ(dir_.Read("e.bin"), "");
  // A folder cannot be written: the failure is told, not hidden.
  EXPECT_EQ(Reply("WRITE_FILE", "sub,00"), "COMPLETE_EVENT:WRITE_FILE,0");
}

// "*.*" matches every top entry, including a name with no extension and a nested folder. Once
// nothing is left, the folder itself goes and the reply is 1.
TEST_F(FileCommandsTest, DeleteCatalogueWithEveryNameRemovesTheFolder) {
  dir_.Write("x/a.txt", "a");
  dir_.Write("x/noext", "b");
  dir_.Write("x/deep/er/c.log", "c");
  EXPECT_EQ(Reply("DELETE_CATALOGUE", "x,*.*"), "COMPLETE_EVENT:DELETE_CATALOGUE,1");
  EXPECT_FALSE(Exists("x"));
}

TEST_F(FileCommandsTest, PatternChoosesOnlyAmongTopEntries) {
  dir_.Write("x/a.log", "a");
  dir_.Write("x/b.txt", "b");
  dir_.Write("x/old.log/inner.txt", "c");  // a folder whose name matches: emptied and removed
  dir_.Write("x/keep/c.log", "d");         // below the top level the pattern does not reach
  dir_.Write("x/A.LOG", "e");              // letter case counts
  // In these tests DELETE_CATALOGUE answers 1 where the folder itself ends up gone and 0 where
  // entries remain, as here.
  EXPECT_EQ(Reply("DELETE_CATALOGUE", "x,*.log"), "COMPLETE_EVENT:DELETE_CATALOGUE,0");
  EXPECT_FALSE(Exists("x/a.log"));
  EXPECT_FALSE(Exists("x/old.log"));
  EXPECT_TRUE(Exists("x/b.txt"));
  EXPECT_TRUE(Exists("x/keep/c.log"));
  EXPECT_TRUE(Exists("x/A.LOG"));

  // DELETE_SUB_DIRECTORY also matches top entries only. "?" stands for exactly one character, so
  // "b.txt" matches "?.txt". It answers 1 while x itself is kept.
  EXPECT_EQ(Reply("DELETE_SUB_DIRECTORY", "x,?.txt"), "COMPLETE_EVENT:DELETE_SUB_DIRECTORY,1");
  EXPECT_FALSE(Exists("x/b.txt"));
  // "*" takes the remaining top entries, including the folder keep, but x stays.
  EXPECT_EQ(Reply("DELETE_SUB_DIRECTORY", "x,*"), "COMPLETE_EVENT:DELETE_SUB_DIRECTORY,1");
  EXPECT_TRUE(Exists("x"));
  EXPECT_FALSE(Exists("x/keep"));
}

// With no comma the pattern is empty and matches no entry. A folder with content therefore stays
// (reply 0), while an already empty folder is still removed (reply 1).
TEST_F(FileCommandsTest, EmptyPatternDeletesNothing) {
  dir_.Write("x/a", "a");
  ::mkdir(dir_.Path("empty").c_str(), 0755);
  EXPECT_EQ(Reply("DELETE_CATALOGUE", "x"), "COMPLETE_EVENT:DELETE_CATALOGUE,0");
  EXPECT_TRUE(Exists("x/a"));
  EXPECT_EQ(Reply("DELETE_CATALOGUE", "empty"), "COMPLETE_EVENT:DELETE_CATALOGUE,1");
  EXPECT_FALSE(Exists("empty"));
}

TEST_F(FileCommandsTest, LinksAreDeletedAsEntriesAndTheirTargetsStay) {
  // A second temporary folder outside dir_ holds the link targets, so anything deleted through a
  // link would show up there.
  TempDir outside;
  outside.Write("precious/file.txt", "keep me");
  dir_.Write("x/a.txt", "a");
  dir_.Write("x/sub/b.txt", "b");
  ASSERT_EQ(::symlink(outside.Path("precious").c_str(), dir_.Path("x/link").c_str()), 0);
  ASSERT_EQ(::symlink(outside.Path("precious").c_str(), dir_.Path("x/sub/deeplink").c_str()), 0);
  ASSERT_EQ(::symlink(outside.Path("precious/file.txt").c_str(), dir_.Path("x/flink").c_str()), 0);
  // Links are removed as entries at the top and inside a subfolder alike, without descending into
  // what they point at.
  EXPECT_EQ(Reply("DELETE_CATALOGUE", "x,*.*"), "COMPLETE_EVENT:DELETE_CATALOGUE,1");
  EXPECT_FALSE(Exists("x"));
  EXPECT_EQ(outside.Read("precious/file.txt"), "keep me");
}

// HAVE_THIS_FILE echoes the pattern as sent and answers HAVE_FILE or NO_HAVE_FILE. Matching is
// case-sensitive, so "*.DLL" finds nothing. A bare folder name counts, a trailing separator does
// not, and a missing folder gives NO_HAVE_FILE.
TEST_F(FileCommandsTest, HaveThisFileSearchesWithWildcards) {
  dir_.Write("bin/a.dll", "");
  dir_.Write("bin/readme", "");
  struct {
    const char* pattern;
    const char* word;
  } const cases[] = {
      {"bin\\*.dll", "HAVE_FILE"}, {"bin/*.DLL", "NO_HAVE_FILE"}, {"bin\\?.dll", "HAVE_FILE"},
      {"bin", "HAVE_FILE"},        {"bin\\", "NO_HAVE_FILE"},     {"bin/*.*", "HAVE_FILE"},
      {"*", "HAVE_FILE"},          {"bin/*.exe", "NO_HAVE_FILE"}, {"nothere/*", "NO_HAVE_FILE"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Reply("HAVE_THIS_FILE", c.pattern),
              std::string("COMPLETE_EVENT:") + c.word + "," + c.pattern)
        << c.pattern;
  }
}

// DELETE_FILE removes a plain file and answers with the _SUCC word and the path. A folder is
// refused with the FAILTE word and left in place.
TEST_F(FileCommandsTest, DeleteAndRenameFiles) {
  dir_.Write("f.txt", "1");
  ::mkdir(dir_.Path("folder").c_str(), 0755);
  EXPECT_EQ(Reply("DELETE_FILE", "f.txt"), "COMPLETE_EVENT:DELETE_FILE_SUCC,f.txt");
  EXPECT_FALSE(Exists("f.txt"));
  EXPECT_EQ(Reply("DELETE_FILE", "folder"), "COMPLETE_EVENT:DELETE_FILE_FAILTE,folder");
  EXPECT_TRUE(Exists("folder"));

  dir_.Write("old.txt", "old");
  // The rename can move a file into another folder, here written with a backslash. The reply names
  // only the source.
  EXPECT_EQ(Reply("FILE_REPLACE_NAME", "old.txt,folder\\new.txt"),
            "COMPLETE_EVENT:FILE_REPLACE_NAME,old.txt");
  EXPECT_EQ(dir_.Read("folder/new.txt"), "old");
  // An existing target makes the rename fail; the answer is the same.
  dir_.Write("other.txt", "other");
  EXPECT_EQ(Reply("FILE_REPLACE_NAME", "other.txt,folder/new.txt"),
            "COMPLETE_EVENT:FILE_REPLACE_NAME,other.txt");
  // Both files keep their content, so the failed rename neither moved the source nor overwrote the
  // target.
  EXPECT_EQ(dir_.Read("other.txt"), "other");
  EXPECT_EQ(dir_.Read("folder/new.txt"), "old");
}

// CALCULATE_MD5 answers with the hex digest followed by the path exactly as sent, backslash
// included. COMPRESS and DECOMPRESS name their source file in the reply.
TEST_F(FileCommandsTest, DigestAndCodecRepliesNameTheSource) {
  dir_.Write("data/empty.pak", "");
  EXPECT_EQ(Reply("CALCULATE_MD5", "data\\empty.pak"),
            "COMPLETE_EVENT:CALCULATE_MD5,d41d8cd98f00b204e9800998ecf8427e,data\\empty.pak");
  dir_.Write("src.bin", std::string(5000, 'k') + "tail");
  EXPECT_EQ(Reply("COMPRESS", "src.bin,packed.bin"), "COMPLETE_EVENT:COMPRESS_COMPLETE,src.bin");
  EXPECT_EQ(Reply("DECOMPRESS", "packed.bin,back.bin"),
            "COMPLETE_EVENT:DECOMPRESS_SUCC,packed.bin");
  // The round trip through packed.bin must give back src.bin byte for byte.
  EXPECT_EQ(dir_.Read("back.bin"), dir_.Read("src.bin"));
}

// A FIFO with no writer makes a plain open for reading block. Each command here gives up on the
// pipe instead: READ_FILE with an empty payload, GET_EXE_VER with an empty version field and
// WRITE_FILE with 0.
TEST_F(FileCommandsTest, NamedPipesDoNotHoldTheCommands) {
  ASSERT_EQ(::mkfifo(dir_.Path("pipe").c_str(), 0600), 0);
  EXPECT_EQ(Reply("READ_FILE", "pipe"), "COMPLETE_EVENT:READ_FILE,");
  EXPECT_EQ(Reply("GET_EXE_VER", "pipe"), "COMPLETE_EVENT:GET_EXE_VER,pipe,");
  EXPECT_EQ(Reply("WRITE_FILE", "pipe,00"), "COMPLETE_EVENT:WRITE_FILE,0");
}

TEST_F(FileCommandsTest, ClearCacheRemovesThePlayerCacheInTheBackground) {
  // Setting the cache path on folders_ points CLEARCACHE at a folder inside dir_.
  folders_.cache = dir_.Path("Unity/WebPlayer/Cache");
  dir_.Write("Unity/WebPlayer/Cache/a/b.dat", "x");
  dir_.Write("Unity/WebPlayer/Cache/c.dat", "y");
  EXPECT_EQ(Reply("CLEARCACHE", ""), "COMPLETE_EVENT:CLEARCACHE,1");
  // The removal runs on a thread of its own; wait for it without bounding its speed.
  for (int i = 0; i < 12000 && Exists("Unity/WebPlayer/Cache"); ++i) ::usleep(10000);
  // The loop above polls every 10 ms for at most 12000 rounds, which is 120 s, and stops as soon
  // as the folder is gone. Only the cache folder goes; its parent remains.
  EXPECT_FALSE(Exists("Unity/WebPlayer/Cache"));
  EXPECT_TRUE(Exists("Unity/WebPlayer"));
}

}  // namespace
}  // namespace kestoval
