// Checks that the depth bound never falls below the nesting TinyXML builds from the same
// bytes, then reads them as a file list and checks that writing the list and reading it
// back gives the same list.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/tinyxml_depth.h"
#include "update/file_list.h"

namespace {

using kestoval::testing::TinyXmlDepth;

std::string folder;

bool SameEntries(const kestoval::FileList& a, const kestoval::FileList& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (i->first != j->first || i->second.name != j->second.name ||
        i->second.pack != j->second.pack || i->second.length != j->second.length ||
        i->second.md5 != j->second.md5) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/file-list-fuzz-XXXXXX";
  if (!mkdtemp(pattern.data())) std::abort();
  folder = pattern;
  std::atexit([] {
    unlink((folder + "/input.xml").c_str());
    unlink((folder + "/written.xml").c_str());
    rmdir(folder.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // TinyXML reads up to the first NUL. Past the limit TinyXML is not run: a bound that fell
  // short of a deeper nesting would show as a stack overflow here.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string parsed = text.substr(0, text.find('\0'));
  const int bound = kestoval::ElementDepthBound(parsed.c_str());
  if (bound <= kestoval::kFileListMaxDepth && TinyXmlDepth(parsed) > bound) std::abort();

  const std::string input = folder + "/input.xml";
  const std::string written = folder + "/written.xml";
  FILE* file = std::fopen(input.c_str(), "wb");
  if (!file) std::abort();
  if (std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) std::abort();

  const std::atomic<bool> shutdown{false};
  kestoval::FileList list;
  kestoval::ReadFileList(input, &list, shutdown);
  if (!kestoval::WriteFileList(written, list)) std::abort();
  kestoval::FileList back;
  if (!kestoval::ReadFileList(written, &back, shutdown)) std::abort();
  if (!SameEntries(list, back)) std::abort();
  return 0;
}
