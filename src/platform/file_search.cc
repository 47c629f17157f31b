/*
 * Gives Windows-style file searching on POSIX. Paths get forward slashes, and names are matched
 * against "*" and "?" wildcards. A folder is listed through an open descriptor, so that entries of
 * unknown type can be checked relative to it. PathExists uses a plain lstat for a last component
 * without wildcards, and otherwise a wildcard listing of its parent folder.
 */
#include "platform/file_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace kestoval {

namespace {

constexpr std::string_view kEveryName = "*.*";

bool IsDotEntry(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

}  // namespace

std::string ToSlashes(std::string_view path) {
  std::string converted(path);
  for (char& c : converted) {
    if (c == '\\') c = '/';
  }
  return converted;
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  // This short cut also accepts a name with no dot, which the general loop below would reject.
  if (pattern == kEveryName) return true;
  size_t p = 0;
  size_t n = 0;
  size_t star = std::string_view::npos;
  size_t resume = 0;
  // The loop backtracks: `star` remembers the last "*" seen and `resume` the name position it
  // began at; on a mismatch the "*" absorbs one more byte and matching restarts after it. For
  // "a*c" against "abc": "a" matches, "*" sets star=1 and resume=1, "c" fails against "b", so p=2
  // and n=2, then "c" matches and p reaches the end.
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Any stars left over match the empty rest of the name.
  return p == pattern.size();
}

bool ListMatching(const std::string& folder, std::string_view pattern, bool no_follow,
                  std::vector<FolderEntry>* entries) {
  entries->clear();
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0);
  int fd = ::open(folder.c_str(), flags);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  while (dirent* entry = ::readdir(dir)) {
    if (IsDotEntry(entry->d_name) || !WildcardMatch(pattern, entry->d_name)) continue;
    bool is_folder = entry->d_type == DT_DIR;
    // Some file systems report no type in readdir. fstatat relative to the open folder, without
    // following links, keeps a link to a folder from counting as a folder.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info;
      is_folder =
          ::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
    }
    entries->push_back({entry->d_name, is_folder});
  }
  ::closedir(dir);
  return true;
}

bool PathExists(std::string_view path_or_pattern) {
  std::string path(path_or_pattern);
  size_t slash = path.rfind('/');
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  // A text ending in a separator names no entry, as in a Windows search.
  if (last.empty()) return false;
  if (last.find_first_of("*?") == std::string::npos) {
    struct stat info;
    // lstat is used, so a link whose target is missing still counts as existing.
    return ::lstat(path.c_str(), &info) == 0;
  }
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::vector<FolderEntry> entries;
  return ListMatching(folder, last, false, &entries) && !entries.empty();
}

}  // namespace kestoval
