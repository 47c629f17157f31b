#ifndef KESTOVAL_TOOLS_KESTOVAL_TOOL_SUBCOMMANDS_H_
#define KESTOVAL_TOOLS_KESTOVAL_TOOL_SUBCOMMANDS_H_

#include <string>
#include <vector>

namespace kestoval::tool {

// Exit status for bad arguments; every subcommand prints the usage text first.
inline constexpr int kUsageExit = 2;

// Each subcommand takes the arguments after its name and returns the exit status.
int RunMd5(const std::vector<std::string>& args);
int RunCompress(const std::vector<std::string>& args);
int RunDecompress(const std::vector<std::string>& args);
int RunExpand(const std::vector<std::string>& args);
int RunFileList(const std::vector<std::string>& args);
int RunBridge(const std::vector<std::string>& args);

// Prints the usage text on standard error and returns kUsageExit.
int Usage();

}  // namespace kestoval::tool

#endif  // KESTOVAL_TOOLS_KESTOVAL_TOOL_SUBCOMMANDS_H_
