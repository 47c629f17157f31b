#ifndef KESTOVAL_BRIDGE_FILE_TREE_H_
#define KESTOVAL_BRIDGE_FILE_TREE_H_

#include <string>

namespace kestoval {

// Deletes the entries of `folder` whose names match `pattern`: matching subfolders with
// everything inside them, matching files and links (a link's target stays). Then, when
// `remove_folder`, removes `folder` itself. Returns false only when `folder` was to be
// removed and could not be (something was left in it, or it never existed).
bool DeleteTree(const std::string& folder, const std::string& pattern, bool remove_folder);

// The hexadecimal text of a file's whole content; false when it cannot be opened.
bool FileToHex(const std::string& path, std::string* hex);

// Writes the bytes of `hex` to `path`, replacing its content. Returns false when the file
// cannot be created or written.
bool HexToFile(const std::string& path, const std::string& hex);

}  // namespace kestoval

#endif  // KESTOVAL_BRIDGE_FILE_TREE_H_
