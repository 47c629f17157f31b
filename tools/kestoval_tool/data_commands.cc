// The data subcommands: digests, the block codec, packed files and file lists.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tools/kestoval_tool/subcommands.h"
#include "update/file_list.h"
#include "update/packed_file.h"
#include "util/block_codec.h"
#include "util/md5.h"

namespace kestoval::tool {

namespace {

constexpr int kFailureExit = 1;

void PrintText(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Writes all of `bytes` to `path`, replacing it. On failure says why on standard error.
bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    std::fprintf(stderr, "kestoval-tool: cannot create %s: %s\n", path.c_str(),
                 std::strerror(errno));
    return false;
  }
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    std::fprintf(stderr, "kestoval-tool: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

int RunCodec(char mode, const std::vector<std::string>& args) {
  if (args.size() != 2) return Usage();
  return FileCodec(mode, args[0], args[1]);
}

}  // namespace

int RunMd5(const std::vector<std::string>& args) {
  if (args.empty()) return Usage();
  int status = 0;
  for (const std::string& path : args) {
    // Md5OfFile tells on standard error why a file could not be opened.
    std::optional<Md5Digest> digest = Md5OfFile(path);
    if (!digest) {
      status = kFailureExit;
      continue;
    }
    PrintText(Md5Text(*digest) + "  " + path + "\n");
  }
  return status;
}

int RunCompress(const std::vector<std::string>& args) { return RunCodec('e', args); }

int RunDecompress(const std::vector<std::string>& args) { return RunCodec('d', args); }

int RunExpand(const std::vector<std::string>& args) {
  if (args.size() != 2) return Usage();
  std::vector<uint8_t> output;
  bool complete = ExpandPackedFile(args[0], &output);
  // A stream that ends early still leaves the bytes before the damage, as the repair run
  // installs them.
  bool written = WriteWholeFile(args[1], output);
  return complete && written ? 0 : kFailureExit;
}

int RunFileList(const std::vector<std::string>& args) {
  if (args.size() != 1) return Usage();
  FileList list;
  const std::atomic<bool> never_shut_down{false};
  if (!ReadFileList(args[0], &list, never_shut_down)) {
    std::fprintf(stderr, "kestoval-tool: cannot read the file list %s\n", args[0].c_str());
    return kFailureExit;
  }
  for (const auto& [name, entry] : list) {
    PrintText(name + "\t" + std::to_string(entry.pack) + "\t" + std::to_string(entry.length) +
              "\t" + entry.md5 + "\n");
  }
  return 0;
}

}  // namespace kestoval::tool
