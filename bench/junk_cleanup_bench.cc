// The junk clean-up of 100,000 files against a list of 100,000 entries, and its index alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "log/status_line.h"
#include "update/file_list.h"
#include "update/junk_cleanup.h"
#include "update/repair_ui.h"
#include "update/substring_index.h"

namespace kestoval {
namespace {

namespace fs = std::filesystem;

// Both the list and the folder hold 100,000 names; half of the files match list entries.
constexpr int kCount = 100000;

// This UI agrees to every question, because AskOkCancel always returns true, so the clean-up never
// stops at a prompt. Status text is kept in a StatusLine.
class AgreeingUi : public RepairUi {
 public:
  void ShowStatus(const std::string& text, bool log) override { line_.Show(text, log); }
  std::string StatusText() override { return line_.Text(); }
  void Message(const std::string&, const std::string&, Icon) override {}
  bool AskOkCancel(const std::string&, const std::string&, Icon) override { return true; }
  void DownloadProgress(int32_t, int32_t) override {}

 private:
  StatusLine line_;
};

// Entry i names "data/fNN/file_i.pak.aup"; file i lies at "data/fNN/file_i.pak" for even i
// (kept) and at "data/fNN/junk_i.pak" for odd i (deleted).
std::string EntryName(int i) {
  char name[64];
  // The list names use backslash separators, and i % 100 picks the folder. For example, i = 1234
  // gives "data\f34\file_001234.pak.aup".
  std::snprintf(name, sizeof name, "data\\f%02d\\file_%06d.pak.aup", i % 100, i);
  return name;
}

std::string FilePath(int i) {
  char name[64];
  // File paths use forward slashes, and odd i takes the junk name. For example, i = 1235 gives
  // "data/f35/junk_001235.pak", and i = 1234 gives "data/f34/file_001234.pak".
  std::snprintf(name, sizeof name, "data/f%02d/%s_%06d.pak", i % 100, i % 2 ? "junk" : "file", i);
  return name;
}

void Touch(const std::string& path) {
  // O_CREAT without O_TRUNC leaves an existing file as it is. An open failure is ignored.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
}

void BM_CleanupOfHundredThousandFiles(benchmark::State& state) {
  const char* base = std::getenv("TMPDIR");
  // The folder is unique to this process and sits under TMPDIR, or under /tmp when TMPDIR is unset
  // or empty. The trailing slash lets FilePath be appended directly.
  const std::string folder = std::string(base && *base ? base : "/tmp") + "/kestoval-cleanup-" +
                             std::to_string(getpid()) + "/";
  // These 100 folders match the i % 100 spread of the names.
  for (int i = 0; i < 100; ++i) {
    char sub[32];
    std::snprintf(sub, sizeof sub, "data/f%02d", i);
    fs::create_directories(folder + sub);
  }
  FileList list;
  // Each entry has a length of 0 and an empty digest; only its name is used.
  for (int i = 0; i < kCount; ++i) list[EntryName(i)] = FileListEntry{EntryName(i), 0, 0, ""};
  // This flag is never set, so the clean-up is never asked to stop early.
  std::atomic<bool> shutdown{false};
  for (auto _ : state) {
    // Files are recreated untimed before each iteration, since the previous iteration's clean-up
    // may have deleted them. A new UI is also made each time.
    state.PauseTiming();
    // Empty files: the listing and deletion are measured, not the disk.
    for (int i = 0; i < kCount; ++i) Touch(folder + FilePath(i));
    AgreeingUi ui;
    state.ResumeTiming();
    // Only the clean-up itself falls inside the timed part.
    RunJunkCleanup(folder, list, ui, shutdown);
  }
  size_t left = 0;
  // This counts the regular files left after the last run, so the result can be checked against
  // the 50,000 even-numbered files.
  for (const auto& item : fs::recursive_directory_iterator(folder)) left += item.is_regular_file();
  state.counters["files_left"] = static_cast<double>(left);
  fs::remove_all(folder);
}
BENCHMARK(BM_CleanupOfHundredThousandFiles)->Iterations(3)->Unit(benchmark::kMillisecond);

// Building the index over 100,000 entry names and asking 100,000 bare names.
void BM_SubstringIndex(benchmark::State& state) {
  std::vector<std::string> names;
  std::vector<std::string> bare;
  for (int i = 0; i < kCount; ++i) {
    names.push_back(EntryName(i));
    // The bare names come from the file paths, so the odd-numbered junk names match no entry, and
    // found counts only the hits.
    bare.push_back(std::string(BareName(FilePath(i))));
  }
  size_t found = 0;
  size_t states = 0;
  for (auto _ : state) {
    // A fresh index is built each iteration, so both building it and querying it are timed.
    SubstringIndex index;
    for (const std::string& name : names) index.Add(name);
    found = 0;
    for (const std::string& needle : bare) found += index.Contains(needle);
    states = index.StateCount();
  }
  state.counters["found"] = static_cast<double>(found);
  state.counters["states"] = static_cast<double>(states);
}
BENCHMARK(BM_SubstringIndex)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestoval

BENCHMARK_MAIN();
