#ifndef KESTOVAL_UPDATE_FILE_LIST_H_
#define KESTOVAL_UPDATE_FILE_LIST_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

namespace kestoval {

// One file of a file list.
struct FileListEntry {
  std::string name;    // path relative to the base URL and the working folder; the key
  int32_t pack = 0;    // 0: travels packed and is installed under its name cut at ".aup"
  int32_t length = 0;  // size of the file as it travels
  std::string md5;     // digest of the file as installed, 32 lowercase hex digits
};

// std::string's operator< compares bytes as unsigned values, a prefix first: the key
// order of the file lists.
using FileList = std::map<std::string, FileListEntry>;

// The deepest element nesting ReadFileList accepts; a file list needs two.
inline constexpr int kFileListMaxDepth = 256;

// Reads the document at `path` into `list` (insert or replace by name). Returns true when
// the document was loaded and has a root element; false when it cannot be opened or
// parsed, nests elements deeper than kFileListMaxDepth, has no element, or `shutdown` is
// found set (tested before each "file" element and after each entry is stored; entries
// stored before stay). A "file" element without "name" is skipped.
bool ReadFileList(const std::string& path, FileList* list, const std::atomic<bool>& shutdown);

// Returns a depth that TinyXML, parsing the NUL-terminated `text` from memory, never nests
// elements beyond (a root element alone is depth 1). Takes time linear in the text and no
// recursion.
int ElementDepthBound(const char* text);

// Writes `list` in key order as a "root" element of empty "file" elements, replacing the
// file at `path`. Returns false when the file could not be written.
bool WriteFileList(const std::string& path, const FileList& list);

}  // namespace kestoval

#endif  // KESTOVAL_UPDATE_FILE_LIST_H_
