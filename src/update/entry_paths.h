#ifndef KESTOVAL_UPDATE_ENTRY_PATHS_H_
#define KESTOVAL_UPDATE_ENTRY_PATHS_H_

#include <optional>
#include <string>

#include "update/file_list.h"

namespace kestoval {

// Where a file list entry lives below the working folder.
struct EntryPaths {
  std::string local;  // the download target: working folder + name
  std::string check;  // the installed file: the local path, cut at the first ".aup" of the
                      // name when the entry travels packed
};

// The working folder of a repair run and the rule that keeps every entry inside it.
class WorkingFolder {
 public:
  // `path` is the folder as the run forms paths, ending in "/".
  explicit WorkingFolder(std::string path);

  const std::string& path() const { return path_; }

  // The paths of `entry`, or nothing when its name (with "\" read as "/") is empty,
  // absolute, has a ".." component, names no file (ends in "/" or "."), or leads outside
  // the folder through a symbolic link inside it. A server's list must not steer reads or
  // writes anywhere else.
  std::optional<EntryPaths> PathsOf(const FileListEntry& entry) const;

 private:
  bool StaysInside(const std::string& relative) const;
  bool ResolvesInside(const std::string& path) const;

  std::string path_;
  std::string resolved_;  // path_ with every link resolved, without the final "/"
};

}  // namespace kestoval

#endif  // KESTOVAL_UPDATE_ENTRY_PATHS_H_
