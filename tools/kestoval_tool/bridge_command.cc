#include "tools/kestoval_tool/subcommands.h"

namespace kestoval::tool {

int RunBridge(const std::vector<std::string>&) { return Usage(); }

}  // namespace kestoval::tool
