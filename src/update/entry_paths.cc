#include "update/entry_paths.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/file_search.h"

namespace kestoval {

namespace {

constexpr char kPackedMark[] = ".aup";

// A relative path that stays below its folder by its text alone: not empty, not absolute,
// no ".." component, and a last component that names a file.
bool IsPlainRelative(const std::string& relative) {
  if (relative.empty() || relative.front() == '/') return false;
  size_t start = 0;
  while (true) {
    size_t end = relative.find('/', start);
    std::string_view part(relative.data() + start,
                          (end == std::string::npos ? relative.size() : end) - start);
    if (part == "..") return false;
    if (end == std::string::npos) return !part.empty() && part != ".";
    start = end + 1;
  }
}

std::string Resolve(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

}  // namespace

WorkingFolder::WorkingFolder(std::string path) : path_(std::move(path)) {
  resolved_ = Resolve(path_);
  if (resolved_.empty()) {
    resolved_ = path_;
    while (resolved_.size() > 1 && resolved_.back() == '/') resolved_.pop_back();
  }
}

bool WorkingFolder::ResolvesInside(const std::string& path) const {
  std::string resolved = Resolve(path);
  if (resolved.empty()) return false;
  if (resolved_ == "/" || resolved == resolved_) return true;
  return resolved.size() > resolved_.size() &&
         resolved.compare(0, resolved_.size(), resolved_) == 0 && resolved[resolved_.size()] == '/';
}

// The folders on the way are checked through their deepest existing one (folders still to be
// made are made below it, so they cannot be links); the file itself only when it is a link,
// since a plain file there is replaced, never written through.
bool WorkingFolder::StaysInside(const std::string& relative) const {
  std::string full = path_ + relative;
  struct stat info;
  if (lstat(full.c_str(), &info) == 0 && S_ISLNK(info.st_mode) && !ResolvesInside(full)) {
    return false;
  }
  std::string folder = relative;
  while (true) {
    size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return true;  // directly in the working folder
    folder.resize(slash);
    std::string existing = path_ + folder;
    if (lstat(existing.c_str(), &info) == 0) return ResolvesInside(existing);
  }
}

std::optional<EntryPaths> WorkingFolder::PathsOf(const FileListEntry& entry) const {
  std::string relative = ToSlashes(entry.name);
  if (!IsPlainRelative(relative)) return std::nullopt;
  std::string check = relative;
  // The cut is made in the name only: a working folder whose own path holds ".aup" must
  // not move the installed files out of it.
  if (entry.pack == 0) check.resize(std::min(check.size(), check.find(kPackedMark)));
  if (!IsPlainRelative(check)) return std::nullopt;
  if (!StaysInside(relative)) return std::nullopt;
  if (check != relative && !StaysInside(check)) return std::nullopt;
  return EntryPaths{path_ + relative, path_ + check};
}

}  // namespace kestoval
