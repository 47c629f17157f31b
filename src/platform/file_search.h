#ifndef KESTOVAL_PLATFORM_FILE_SEARCH_H_
#define KESTOVAL_PLATFORM_FILE_SEARCH_H_

#include <string>
#include <string_view>
#include <vector>

namespace kestoval {

// `path` with every "\" turned into "/", as Windows' file functions accept both.
std::string ToSlashes(std::string_view path);

// True when `name` matches `pattern`: "*" any run, "?" one byte, "*.*" every name; the
// other bytes match themselves, letter case included.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// One entry of a folder. `is_folder` is true only for a real folder, never for a link.
struct FolderEntry {
  std::string name;
  bool is_folder = false;
};

// The entries of `folder` whose names match `pattern`, without "." and "..", in the order
// the file system gives them. When `no_follow`, a `folder` that is a symbolic link is not
// listed. Returns false when the folder cannot be listed.
bool ListMatching(const std::string& folder, std::string_view pattern, bool no_follow,
                  std::vector<FolderEntry>* entries);

// True when a search for `path_or_pattern` (separators "/"; wildcards in its last
// component) finds at least one file or folder.
bool PathExists(std::string_view path_or_pattern);

}  // namespace kestoval

#endif  // KESTOVAL_PLATFORM_FILE_SEARCH_H_
