// kestoval-tool: the launcher's data utilities and its command bridge, for game operators
// and scripts.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/kestoval_tool/subcommands.h"

namespace kestoval::tool {

namespace {

// One subcommand: the word expected as the first argument and the function that runs with the
// arguments after it.
struct Subcommand {
  const char* name;
  int (*run)(const std::vector<std::string>&);
};

// Searched in order by exact, case-sensitive match with the first argument, so each name must be
// distinct.
constexpr Subcommand kSubcommands[] = {
    {"md5", RunMd5},           {"compress", RunCompress}, {"decompress", RunDecompress},
    {"expand", RunExpand},     {"filelist", RunFileList}, {"bridge", RunBridge},
};

constexpr char kUsage[] =
    "usage: kestoval-tool COMMAND [ARGS]\n"
    "  md5 FILE...             print 'DIGEST  FILE' per file, like md5sum\n"
    "  compress SRC DST        write SRC as one compressed frame\n"
    "  decompress SRC DST      expand the frame in SRC\n"
    "  expand PACKED OUT       expand a packed (.aup) file\n"
    "  filelist FILE           print name, pack, length and md5 of each entry in key order\n"
    "  bridge [--token TEXT]   run COMMAND<TAB>ARGS lines from standard input through the\n"
    "                          movie command bridge, printing every request to the movie\n";

}  // namespace

// Every subcommand calls this on bad arguments, so the same full text appears whichever one
// failed.
int Usage() {
  std::fputs(kUsage, stderr);
  return kUsageExit;
}

}  // namespace kestoval::tool

int main(int argc, char** argv) {
  using namespace kestoval::tool;
  if (argc < 2) return Usage();
  // Drops the program and command names: "kestoval-tool md5 a b" passes {"a", "b"} to RunMd5.
  std::vector<std::string> args(argv + 2, argv + argc);
  for (const Subcommand& sub : kSubcommands) {
    if (std::strcmp(argv[1], sub.name) == 0) return sub.run(args);
  }
  // An unknown command name also prints the usage and exits with status 2.
  return Usage();
}
