#ifndef KESTOVAL_TESTS_SUPPORT_GAME_TREE_H_
#define KESTOVAL_TESTS_SUPPORT_GAME_TREE_H_

#include <map>
#include <string>
#include <string_view>

#include "tests/support/temp_dir.h"
#include "update/file_list.h"

namespace kestoval::testing {

// The MD5 text (32 lowercase hexadecimal digits) of `bytes`.
std::string Md5Hex(std::string_view bytes);

// A server folder of game files with its "update_filelist.xml", for repair runs against a
// server that serves the folder.
class ServerTree {
 public:
  const std::string& root() const { return folder_.path(); }

  // A file that travels as it is installed (pack 1), served under `name`.
  FileListEntry& AddPlain(const std::string& name, std::string_view content);
  // A packed file: `name` (holding ".aup") serves the packed bytes of `content`; the entry's
  // digest is that of `content`, its length that of the packed bytes.
  FileListEntry& AddPacked(const std::string& name, std::string_view content);
  // An entry without a served file.
  FileListEntry& AddEntry(const FileListEntry& entry);
  void Remove(const std::string& name) { entries_.erase(name); }
  // Replaces the served bytes of `name` without touching its entry.
  void Serve(const std::string& name, std::string_view bytes);

  // The document of the entries, in reverse key order so that only a reader that sorts
  // walks them in key order.
  std::string ListDocument() const;
  // Writes ListDocument() to "update_filelist.xml" in the folder.
  void WriteList() const;

  const FileList& entries() const { return entries_; }
  // The bytes served under each name, for servers that do not read the folder.
  const std::map<std::string, std::string>& served() const { return served_; }

 private:
  TempDir folder_;
  FileList entries_;
  std::map<std::string, std::string> served_;
};

// The text with the XML special characters of an attribute value escaped.
std::string XmlEscape(std::string_view text);

}  // namespace kestoval::testing

#endif  // KESTOVAL_TESTS_SUPPORT_GAME_TREE_H_
