// kestoval-tool's data subcommands, run as the built program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/packer.h"
#include "tests/support/temp_dir.h"

namespace kestoval {
namespace {

using testing::PackBytes;
using testing::PackBytesWithoutEnd;
using testing::ReadWholeFile;
using testing::TempDir;

// Path of the built tool, joined at compile time from KESTOVAL_BINARY_DIR. RunTool execs exactly
// this path, so the tool must be built before these tests run.
constexpr char kTool[] = KESTOVAL_BINARY_DIR "/tools/kestoval-tool";

// What one run of the tool left behind: its exit code and the full text of each stream, read back
// from files after the child ended.
struct Result {
  int status;  // exit status, -1 when the program did not exit
  std::string out;
  std::string err;
};

// Runs the tool with `args` in `folder`, collecting what it prints.
Result RunTool(const std::string& folder, const std::vector<std::string>& args) {
  // Both streams go to hidden files in the run folder, and the parent reads them only after
  // waitpid returns, so it never has to drain anything while waiting.
  const std::string out_path = folder + "/.stdout";
  const std::string err_path = folder + "/.stderr";
  // argv[0] is the tool path. The c_str pointers stay valid because args outlives the exec, and
  // execv needs the closing nullptr.
  std::vector<char*> argv = {const_cast<char*>(kTool)};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  // The child opens both files before chdir, so out_path still resolves if folder is relative. A
  // failed open, chdir or execv ends it through _exit with 127, which skips the parent's copied
  // stdio buffers and atexit handlers.
  if (pid == 0) {
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || chdir(folder.c_str()) != 0) _exit(127);
    dup2(out, 1);
    dup2(err, 2);
    execv(kTool, argv.data());
    _exit(127);
  }
  int wait_status = 0;
  // A failed fork or wait gives -1 with empty texts, which no row expects, so the row fails
  // visibly.
  if (pid < 0 || waitpid(pid, &wait_status, 0) != pid) return {-1, "", ""};
  int status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return {status, ReadWholeFile(out_path), ReadWholeFile(err_path)};
}

// Digests the md5 rows expect for the files "empty" and "abc" written below. The tool prints each
// one as digest, two spaces, name, newline.
constexpr char kEmptyMd5[] = "d41d8cd98f00b204e9800998ecf8427e";
constexpr char kAbcMd5[] = "900150983cd24fb0d6963f7d28e17f72";

TEST(KestovalToolDataTest, SubcommandsGiveTheirOutputAndStatus) {
  std::string plain;
  // Builds at least 40000 bytes of lines whose numbers cycle through 977 values, so the text
  // repeats and packs into many matches.
  for (int i = 0; plain.size() < 40000; ++i)
    plain += "line " + std::to_string(i % 977) + " of text\n";
  // The explicit length 17 (seven leading bytes plus ten letters) keeps the embedded zero bytes,
  // which a plain C-string construction would cut at the first \x00. The compress row must produce
  // exactly these bytes from "ten".
  const std::string kFrame(
      "\x4D\x11\x0A\x00\x00\x00\x80"
      "abcdefghij",
      17);

  TempDir dir;
  dir.Write("empty", "");
  dir.Write("abc", "abc");
  dir.Write("ten", "abcdefghij");
  dir.Write("frame", kFrame);
  dir.Write("plain.aup", PackBytes(plain));
  dir.Write("cut.aup", PackBytesWithoutEnd(plain));
  // Entries are out of order and have missing or odd attributes. The filelist row expects them
  // sorted byte-wise (A.txt, a.txt, b.txt), with a missing pack or length printed as 0, a missing
  // md5 printed as empty, and pack "1x" read as 1.
  dir.Write("list.xml",
            "<root><file name=\"b.txt\" pack=\"1\" length=\"3\" md5=\"x\"/>"
            "<file name=\"A.txt\" length=\"12\"/><file name=\"a.txt\" pack=\"1x\"/></root>");
  // Root closes while the file element is still open, so the document is not well-formed.
  dir.Write("bad.xml", "<root><file name=\"a\"></root>");

  // Expected statuses in the rows: 0 for success, 1 when the work fails, 2 for bad usage.
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
    const char* written = nullptr;  // a file the command writes, and its expected bytes
    std::string content = {};
  };
  const Row kRows[] = {
      {"no command", {}, 2, ""},
      {"unknown command", {"digest", "abc"}, 2, ""},
      {"md5 without files", {"md5"}, 2, ""},
      {"md5 of files",
       {"md5", "empty", "abc"},
       0,
       std::string(kEmptyMd5) + "  empty\n" + kAbcMd5 + "  abc\n"},
      {"md5 leaves out a missing file",
       {"md5", "abc", "missing", "empty"},
       1,
       std::string(kAbcMd5) + "  abc\n" + kEmptyMd5 + "  empty\n"},
      {"compress", {"compress", "ten", "ten.q"}, 0, "", "ten.q", kFrame},
      {"decompress", {"decompress", "frame", "frame.out"}, 0, "", "frame.out", "abcdefghij"},
      {"compress without a source", {"compress", "missing", "m.q"}, 1, ""},
      {"compress with one argument", {"compress", "ten"}, 2, ""},
      {"decompress with three arguments", {"decompress", "a", "b", "c"}, 2, ""},
      {"expand", {"expand", "plain.aup", "plain"}, 0, "", "plain", plain},
      {"expand without an end token",
       {"expand", "cut.aup", "cut"},
       1,
       "Fatal error in InputBit!\n",
       "cut",
       plain},
      {"expand a missing file", {"expand", "missing.aup", "none"}, 1, "", "none", ""},
      {"expand into a missing folder", {"expand", "plain.aup", "no/such/file"}, 1, ""},
      {"expand with one argument", {"expand", "plain.aup"}, 2, ""},
      {"filelist", {"filelist", "list.xml"}, 0, "A.txt\t0\t12\t\na.txt\t1\t0\t\nb.txt\t1\t3\tx\n"},
      {"filelist not well-formed", {"filelist", "bad.xml"}, 1, ""},
      {"filelist missing", {"filelist", "missing.xml"}, 1, ""},
      {"filelist without a file", {"filelist"}, 2, ""},
  };
  // All rows share one folder and run in order, so files written by earlier rows stay around. No
  // row reads another row's output.
  for (const Row& row : kRows) {
    Result got = RunTool(dir.path(), row.args);
    EXPECT_EQ(got.status, row.status) << row.name << "\n" << got.err;
    EXPECT_EQ(got.out, row.out) << row.name;
    // rfind with position 0 is a prefix test: usage errors must start stderr with the usage line.
    if (row.status == 2) {
      EXPECT_EQ(got.err.rfind("usage: kestoval-tool", 0), 0u) << row.name << "\n" << got.err;
    }
    // ASSERT returns from the whole test, so a missing written file also skips the remaining rows.
    if (row.written) {
      ASSERT_TRUE(dir.Exists(row.written)) << row.name;
      EXPECT_EQ(dir.Read(row.written), row.content) << row.name;
    }
  }
}

}  // namespace
}  // namespace kestoval
