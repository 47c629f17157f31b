#ifndef KESTOVAL_APP_COMMAND_TAIL_H_
#define KESTOVAL_APP_COMMAND_TAIL_H_

#include <string>
#include <string_view>

namespace kestoval {

// The launcher's own arguments as the game receives them: `command_line` with every
// double quote removed, cut to its last L - M bytes, where L is the length of that
// quote-less text and M the length of `exe_path`. Empty when L - M is not positive.
std::string CommandTail(std::string_view command_line, std::string_view exe_path);

// The command tail with every blank removed, as start-up writes it to the log.
std::string LaunchArgument(std::string_view command_tail);

}  // namespace kestoval

#endif  // KESTOVAL_APP_COMMAND_TAIL_H_
