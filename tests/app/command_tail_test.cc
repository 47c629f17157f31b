/*
 * Table-driven checks of CommandTail and LaunchArgument, plus the default window titles in
 * ProcessState and the indexes SetWindowTitle accepts.
 */
#include "app/command_tail.h"

#include <gtest/gtest.h>

#include "app/process_state.h"

namespace kestoval {
namespace {

TEST(CommandTailTest, CutsByLengthsAlone) {
  struct Row {
    const char* name;
    const char* command_line;
    const char* exe_path;
    const char* tail;
    const char* launch_argument;
  };
  // The rows expect quotes to be dropped from the command line and then the first exe_path.size()
  // characters cut off, with no check that they match. Example: "/usr/bin/xx --flag" minus 10
  // characters leaves "x --flag". LaunchArgument then removes the blanks.
  const Row rows[] = {
      {"quoted path and arguments", "\"C:\\G\\Patcher.exe\" -a b", "C:\\G\\Patcher.exe", " -a b",
       "-ab"},
      {"relative start is shorter than the path", "Patcher.exe x", "C:\\G\\Patcher.exe", "", ""},
      {"quotes inside arguments", "\"C:\\G\\Patcher.exe\" \"a b\"", "C:\\G\\Patcher.exe", " a b",
       "ab"},
      {"equal lengths", "/opt/k/patcher", "/opt/k/patcher", "", ""},
      {"path not searched for", "/usr/bin/xx --flag", "/opt/k/pat", "x --flag", "x--flag"},
  };
  for (const Row& row : rows) {
    std::string tail = CommandTail(row.command_line, row.exe_path);
    EXPECT_EQ(tail, row.tail) << row.name;
    EXPECT_EQ(LaunchArgument(tail), row.launch_argument) << row.name;
  }
}

// Indexes 1 and 2 differ from the game title only by blanks. Indexes outside 0..2 are refused and
// read back as empty.
TEST(ProcessStateTest, WindowTitlesStartWithTheGameTitleAndIgnoreOtherIndexes) {
  ProcessState state;
  EXPECT_EQ(state.WindowTitle(0), "Tesmira");
  EXPECT_EQ(state.WindowTitle(1), "Tesmira    ");
  EXPECT_EQ(state.WindowTitle(2), " Tesmira");
  EXPECT_TRUE(state.SetWindowTitle(0, "X"));
  EXPECT_TRUE(state.SetWindowTitle(2, ""));
  EXPECT_FALSE(state.SetWindowTitle(3, "no"));
  EXPECT_FALSE(state.SetWindowTitle(-1, "no"));
  EXPECT_EQ(state.WindowTitle(0), "X");
  EXPECT_EQ(state.WindowTitle(2), "");
  EXPECT_EQ(state.WindowTitle(3), "");
}

}  // namespace
}  // namespace kestoval
