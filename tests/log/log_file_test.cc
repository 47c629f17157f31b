/*
 * Tests the writing of log/patcherinfo.log under the working folder: status-line formatting, the
 * startup log that replaces the file's content, CRLF-ended appends, a missing log folder staying
 * missing, whole lines from concurrent writers, and StatusLine, which logs a text only when it
 * differs from the one shown. Each test makes a temp folder and changes into it, because the log
 * path is relative.
 */
#include "log/log_file.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "log/status_line.h"
#include "tests/support/temp_dir.h"

namespace kestoval {
namespace {

using testing::ReadWholeFile;
using testing::ScopedChdir;
using testing::TempDir;

TEST(LogFileTest, FormatsStatusLinesWithoutLeadingZeros) {
  struct Row {
    const char* name;
    std::tm time;
    const char* text;
    const char* expected;
  };
  // Fields in struct tm order, seconds first: {3, 7, 9, 7, 10, 115} is 9:07:03 on day 7 of month
  // 10+1, year 115+1900, printed as 2015-11-7 9:7:3.
  const Row rows[] = {
      {"morning",
       {3, 7, 9, 7, 10, 115, 0, 0, 0, 0, nullptr},
       "开始修复",
       "LOG_PATCHERINFO\t[2015-11-7 9:7:3]\t开始修复"},
      {"two digits",
       {59, 59, 23, 31, 11, 126, 0, 0, 0, 0, nullptr},
       "x",
       "LOG_PATCHERINFO\t[2026-12-31 23:59:59]\tx"},
      {"midnight, tab kept",
       {0, 0, 0, 1, 0, 100, 0, 0, 0, 0, nullptr},
       "a\tb",
       "LOG_PATCHERINFO\t[2000-1-1 0:0:0]\ta\tb"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(FormatStatusLine(row.text, row.time), row.expected) << row.name;
  }
}

TEST(LogFileTest, StartupTruncatesAndAppendsCrLfLines) {
  TempDir dir;
  // Content of an earlier run, which StartupLog must discard.
  dir.Write("log/patcherinfo.log", "lines of an earlier run\r\n");
  ScopedChdir in(dir.path());
  {
    StartupLog startup;
    startup.Line("Init patcherinfo file ...");
    // An empty text still yields a bare CRLF.
    startup.Line("");
    startup.Close();
    // Nothing is written after Close.
    startup.Line("dropped after close");
  }
  AppendLogLine("GET_CMD:");
  // An inner newline is kept as it is; only the line end becomes CRLF.
  AppendLogLine("two\nlines");
  EXPECT_EQ(dir.Read("log/patcherinfo.log"),
            "Init patcherinfo file ...\r\n\r\nGET_CMD:\r\ntwo\nlines\r\n");
}

TEST(LogFileTest, MissingLogFolderIsNeverCreated) {
  TempDir dir;
  ScopedChdir in(dir.path());
  {
    StartupLog startup;
    startup.Line("Init patcherinfo file ...");
  }
  AppendLogLine("line");
  AppendStatusLine("status");
  // Without a log folder nothing is written, and nothing creates the folder.
  EXPECT_FALSE(dir.Exists("log"));
}

TEST(LogFileTest, ConcurrentWritersNeverSplitALine) {
  TempDir dir;
  dir.Write("log/.keep", "");
  ScopedChdir in(dir.path());
  // Four threads of 50 lines make 200 lines of 3002 bytes; the size check and the check at each
  // 3002-byte step fail if a line was lost or two writes interleaved.
  const std::string line(3000, 'x');
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) AppendLogLine(line);
    });
  }
  for (std::thread& w : writers) w.join();
  std::string content = dir.Read("log/patcherinfo.log");
  ASSERT_EQ(content.size(), 200 * (line.size() + 2));
  for (size_t at = 0; at < content.size(); at += line.size() + 2) {
    ASSERT_EQ(content.compare(at, line.size() + 2, line + "\r\n"), 0) << "line at " << at;
  }
}

TEST(StatusLineTest, LogsOnlyChangedTexts) {
  TempDir dir;
  dir.Write("log/.keep", "");
  ScopedChdir in(dir.path());
  std::vector<std::string> shown;
  // The callback records each text shown, whether logged or not.
  StatusLine status([&](const std::string& text) { shown.push_back(text); });

  EXPECT_EQ(status.Text(), "静态");
  // Show returns true when the text differs from the current one, and logs it only when its flag
  // asks for that.
  EXPECT_TRUE(status.Show("A", true));
  EXPECT_FALSE(status.Show("A", true));
  EXPECT_TRUE(status.Show("B", true));
  EXPECT_TRUE(status.Show("not logged", false));
  // Already the current text, so it is not logged now either.
  EXPECT_FALSE(status.Show("not logged", true));

  EXPECT_EQ(shown, (std::vector<std::string>{"A", "B", "not logged"}));
  std::string log = dir.Read("log/patcherinfo.log");
  EXPECT_NE(log.find("]\tA\r\n"), std::string::npos);
  EXPECT_NE(log.find("]\tB\r\n"), std::string::npos);
  EXPECT_EQ(log.find("not logged"), std::string::npos);
  // Searching again after the first match shows that A was logged once.
  EXPECT_EQ(log.find("]\tA\r\n", log.find("]\tA\r\n") + 1), std::string::npos);
}

TEST(StatusLineTest, TextLongerThanTheLabelIsNeverEqual) {
  TempDir dir;
  dir.Write("log/.keep", "");
  ScopedChdir in(dir.path());
  StatusLine status;
  const std::string long_text(1024, 'y');
  // The label keeps at most 1023 characters, so a 1024-character text is stored cut short and
  // never equals the stored text when shown again.
  EXPECT_TRUE(status.Show(long_text, true));
  EXPECT_TRUE(status.Show(long_text, true));
  EXPECT_EQ(status.Text(), std::string(1023, 'y'));
  const std::string fits(1023, 'z');
  // 1023 characters fit whole, so the repeat is recognised.
  EXPECT_TRUE(status.Show(fits, true));
  EXPECT_FALSE(status.Show(fits, true));
}

}  // namespace
}  // namespace kestoval
