#include "tools/kestoval_tool/subcommands.h"

namespace kestoval::tool {

int RunMd5(const std::vector<std::string>&) { return Usage(); }
int RunCompress(const std::vector<std::string>&) { return Usage(); }
int RunDecompress(const std::vector<std::string>&) { return Usage(); }
int RunExpand(const std::vector<std::string>&) { return Usage(); }
int RunFileList(const std::vector<std::string>&) { return Usage(); }

}  // namespace kestoval::tool
