#include "update/file_list.h"

#include <sys/stat.h>
#include <tinyxml.h>

#include <cstdio>
#include <string>

#include "util/decimal.h"

namespace kestoval {

namespace {

constexpr char kRootElement[] = "root";
constexpr char kFileElement[] = "file";
constexpr char kNameAttribute[] = "name";
constexpr char kPackAttribute[] = "pack";
constexpr char kLengthAttribute[] = "length";
constexpr char kMd5Attribute[] = "md5";

// TinyXML sizes its read buffer from the file's length, which a folder or a device
// reports as anything at all; only a plain file is handed to it.
FILE* OpenPlainFile(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return nullptr;
  struct stat info;
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
    std::fclose(file);
    return nullptr;
  }
  return file;
}

int32_t NumberAttribute(const TiXmlElement& element, const char* name) {
  const std::string* text = element.Attribute(std::string(name));
  return text ? ReadDecimal(*text) : 0;
}

}  // namespace

bool ReadFileList(const std::string& path, FileList* list, const std::atomic<bool>& shutdown) {
  FILE* file = OpenPlainFile(path);
  if (!file) return false;
  TiXmlDocument document;
  bool loaded = document.LoadFile(file);
  std::fclose(file);
  if (!loaded) return false;
  const TiXmlElement* root = document.FirstChildElement();
  if (!root) return false;

  for (const TiXmlElement* element = root->FirstChildElement(kFileElement); element;
       element = element->NextSiblingElement(kFileElement)) {
    if (shutdown.load()) return false;
    const std::string* name = element->Attribute(std::string(kNameAttribute));
    if (!name) continue;
    FileListEntry entry;
    entry.name = *name;
    entry.pack = NumberAttribute(*element, kPackAttribute);
    entry.length = NumberAttribute(*element, kLengthAttribute);
    const std::string* md5 = element->Attribute(std::string(kMd5Attribute));
    if (md5) entry.md5 = *md5;
    list->insert_or_assign(*name, std::move(entry));
    if (shutdown.load()) return false;
  }
  return true;
}

bool WriteFileList(const std::string& path, const FileList& list) {
  TiXmlDocument document;
  auto* root = new TiXmlElement(kRootElement);
  document.LinkEndChild(root);
  for (const auto& [name, entry] : list) {
    auto* element = new TiXmlElement(kFileElement);
    element->SetAttribute(std::string(kNameAttribute), name);
    // TinyXML would format the numbers through a stream in the global locale.
    element->SetAttribute(std::string(kPackAttribute), std::to_string(entry.pack));
    element->SetAttribute(std::string(kLengthAttribute), std::to_string(entry.length));
    element->SetAttribute(std::string(kMd5Attribute), entry.md5);
    root->LinkEndChild(element);
  }

  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool printed = document.SaveFile(file);
  bool written = std::ferror(file) == 0;
  bool closed = std::fclose(file) == 0;
  return printed && written && closed;
}

}  // namespace kestoval
