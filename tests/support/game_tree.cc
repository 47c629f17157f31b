/*
 * Builds the server side of an update in a temp folder: each Add call writes the served bytes and
 * keeps a file-list entry under its name, and ListDocument turns the entries into the XML file
 * list that WriteList saves as update_filelist.xml. WriteList has to run after the last Add, since
 * adding never rewrites the list file.
 */
#include "tests/support/game_tree.h"

#include "tests/support/packer.h"
#include "util/md5.h"

namespace kestoval::testing {

std::string Md5Hex(std::string_view bytes) {
  Md5 md5;
  md5.Update(bytes.data(), bytes.size());
  return Md5Text(md5.Finish());
}

// Escapes what would break a double-quoted XML attribute; single quotes pass through unchanged.
std::string XmlEscape(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

FileListEntry& ServerTree::AddPlain(const std::string& name, std::string_view content) {
  Serve(name, content);
  // pack 1: the bytes are served as they are, so length and md5 both describe the content.
  return AddEntry({name, 1, static_cast<int32_t>(content.size()), Md5Hex(content)});
}

FileListEntry& ServerTree::AddPacked(const std::string& name, std::string_view content) {
  std::string packed = PackBytes(content);
  Serve(name, packed);
  // pack 0: length counts the packed bytes served, while md5 is of the unpacked content.
  return AddEntry({name, 0, static_cast<int32_t>(packed.size()), Md5Hex(content)});
}

FileListEntry& ServerTree::AddEntry(const FileListEntry& entry) {
  // An entry with the same name replaces the old one; the returned reference lets a test change
  // fields before WriteList.
  return entries_[entry.name] = entry;
}

void ServerTree::Serve(const std::string& name, std::string_view bytes) {
  // Kept in served_ and written to the folder alike.
  served_[name] = std::string(bytes);
  folder_.Write(name, bytes);
}

std::string ServerTree::ListDocument() const {
  std::string document = "<?xml version=\"1.0\" ?>\n<root>\n";
  // Entries go out from the last key back to the first.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    const FileListEntry& entry = it->second;
    document += "    <file name=\"" + XmlEscape(entry.name) + "\" pack=\"" +
                std::to_string(entry.pack) + "\" length=\"" + std::to_string(entry.length) +
                "\" md5=\"" + XmlEscape(entry.md5) + "\" />\n";
  }
  document += "</root>\n";
  return document;
}

void ServerTree::WriteList() const { folder_.Write("update_filelist.xml", ListDocument()); }

}  // namespace kestoval::testing
