#include "app/command_tail.h"

namespace kestoval {

std::string CommandTail(std::string_view command_line, std::string_view exe_path) {
  std::string unquoted;
  unquoted.reserve(command_line.size());
  for (char c : command_line) {
    if (c != '"') unquoted.push_back(c);
  }
  // Only the lengths count: the path is not looked for in the command line.
  if (unquoted.size() <= exe_path.size()) return {};
  return unquoted.substr(exe_path.size());
}

std::string LaunchArgument(std::string_view command_tail) {
  std::string argument;
  for (char c : command_tail) {
    if (c != ' ') argument.push_back(c);
  }
  return argument;
}

}  // namespace kestoval
