/*
 * Gives a Linux process table. Listing scans the numeric entries of /proc and sorts their ids.
 * Each process is named from its /proc/<id>/exe link, with its comm file as a fallback. Ids are
 * collected first and named afterwards, so a process that ends in between is detected and dropped.
 * Ending a process sends it SIGKILL.
 */
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "platform/process_table.h"

namespace kestoval {

namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

// The decimal id that a /proc entry name spells, or -1 for any other name.
int ProcessIdOf(const char* name) {
  if (*name == '\0') return -1;
  long value = 0;
  for (const char* p = name; *p; ++p) {
    // Any name with a non-digit, such as "self", is not a process.
    if (*p < '0' || *p > '9') return -1;
    value = value * 10 + (*p - '0');
    if (value > INT_MAX) return -1;
  }
  return static_cast<int>(value);
}

bool ReadLink(const std::string& path, std::string* target) {
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return false;
    // readlink neither terminates nor reports truncation, so a result that fills the buffer may be
    // cut; the buffer is then doubled and the read tried again.
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      *target = std::move(buffer);
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string ExecutableName(int id) {
  std::string base = "/proc/" + std::to_string(id);
  std::string target;
  if (ReadLink(base + "/exe", &target)) {
    // The kernel appends " (deleted)" to the link of an executable whose file was removed; it is
    // stripped so that the name stays the file name.
    if (target.size() >= kDeletedSuffix.size() &&
        target.compare(target.size() - kDeletedSuffix.size(), kDeletedSuffix.size(),
                       kDeletedSuffix) == 0) {
      target.resize(target.size() - kDeletedSuffix.size());
    }
    size_t slash = target.rfind('/');
    return slash == std::string::npos ? target : target.substr(slash + 1);
  }
  // Kernel threads and other users' processes have no readable link.
  std::ifstream comm(base + "/comm", std::ios::binary);
  std::string name;
  // comm holds the name followed by a newline, which getline drops; the name stays empty when the
  // file cannot be read.
  std::getline(comm, name);
  return name;
}

class LinuxProcessTable : public ProcessTable {
 public:
  bool List(std::vector<ProcessEntry>* processes) override {
    processes->clear();
    DIR* proc = ::opendir("/proc");
    if (!proc) return false;
    std::vector<int> ids;
    while (dirent* entry = ::readdir(proc)) {
      int id = ProcessIdOf(entry->d_name);
      if (id > 0) ids.push_back(id);
    }
    ::closedir(proc);
    std::sort(ids.begin(), ids.end());
    for (int id : ids) {
      std::string name = ExecutableName(id);
      // A process that ended during the walk leaves neither link nor name behind.
      if (name.empty() && ::kill(id, 0) != 0 && errno == ESRCH) continue;
      processes->push_back({id, std::move(name)});
    }
    return true;
  }

  bool Terminate(int id) override {
    if (id <= 0) return false;
    // SIGKILL cannot be caught or ignored by the target.
    return ::kill(id, SIGKILL) == 0;
  }

  int CurrentId() override { return static_cast<int>(::getpid()); }
};

}  // namespace

std::unique_ptr<ProcessTable> NewLinuxProcessTable() {
  return std::make_unique<LinuxProcessTable>();
}

}  // namespace kestoval
