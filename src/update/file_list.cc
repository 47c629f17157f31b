#include "update/file_list.h"

#include <sys/stat.h>
#include <tinyxml.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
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

// TinyXML steps over a whole UTF-8 sequence at once, even one that the end of the text cuts
// short; the NULs after the text keep it from reading beyond the buffer.
constexpr size_t kTextPadding = 3;

// Reading a folder, a pipe or a device may fail or never end; only a plain file is read.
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

// Reads the file at `path` into `text` as TiXmlDocument::LoadFile hands it to the parser: up
// to the first NUL, with each CR LF and each lone CR turned into LF; then pads it.
bool LoadText(const std::string& path, std::string* text) {
  FILE* file = OpenPlainFile(path);
  if (!file) return false;
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    size_t got = std::fread(buffer, 1, sizeof(buffer), file);
    bytes.append(buffer, got);
    if (got < sizeof(buffer)) break;
  }
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return false;

  text->clear();
  text->reserve(bytes.size() + kTextPadding);
  for (size_t i = 0; i < bytes.size() && bytes[i] != '\0'; ++i) {
    if (bytes[i] != '\r') {
      text->push_back(bytes[i]);
      continue;
    }
    text->push_back('\n');
    if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
  }
  text->append(kTextPadding, '\0');
  return true;
}

int32_t NumberAttribute(const TiXmlElement& element, const char* name) {
  const std::string* text = element.Attribute(std::string(name));
  return text ? ReadDecimal(*text) : 0;
}

// TinyXML asks the C library about characters; these are the answers for ASCII in the C
// locale and in every UTF-8 locale. From 127 on, TinyXML takes every byte for a letter.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
bool IsLetter(char c) {
  return static_cast<unsigned char>(c) >= 127 || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}
bool IsNameStart(char c) { return IsLetter(c) || c == '_'; }
bool IsNamePart(char c) {
  return IsLetter(c) || IsDigit(c) || c == '_' || c == '-' || c == '.' || c == ':';
}

bool StartsWith(const char* p, const char* prefix) {
  return std::strncmp(p, prefix, std::strlen(prefix)) == 0;
}

// `prefix` is lower case ASCII.
bool StartsWithIgnoringCase(const char* p, const char* prefix) {
  for (; *prefix; ++p, ++prefix) {
    char c = *p >= 'A' && *p <= 'Z' ? static_cast<char>(*p + ('a' - 'A')) : *p;
    if (c != *prefix) return false;
  }
  return true;
}

// Bytes TinyXML takes as one character when it reads UTF-8, by the first byte.
int Utf8Length(unsigned char lead) {
  if (lead >= 0xF5) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC2) return 2;
  return 1;
}

// TinyXML's parser calls itself once per level of element nesting, so a deep enough
// document overflows the stack. This walk follows the same steps as TinyXML 2.6.2 over the
// same text, byte for byte, counting the levels instead of descending into them. Each
// function below mirrors the TinyXML function it names and returns where that one stops,
// or nullptr where that one fails. A failure ends TinyXML's parse for good, so past it the
// walk may count anything; up to it, the walk must agree with TinyXML on every position,
// which is why it copies TinyXML's oddities: a character reference reaches to the next
// ';' wherever that is, a UTF-8 lead byte swallows the bytes it announces whatever they are,
// comments, CDATA sections and unknown markup end at their first terminator, quotes count
// only around attribute values, and text runs to the next '<' read at a character start.
class DepthWalk {
 public:
  // TinyXML reads byte by byte until it meets a byte-order mark at the very start (then it
  // reads UTF-8 throughout) or the first declaration at the top level, after which it
  // reads UTF-8 if that declaration names UTF-8 or no encoding. `utf8_after_declaration`
  // picks what the walk assumes for that declaration.
  explicit DepthWalk(bool utf8_after_declaration)
      : utf8_after_declaration_(utf8_after_declaration) {}

  // TiXmlDocument::Parse. Returns the deepest element nesting met.
  int Run(const char* p) {
    if (!*p) return 0;
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    bool encoding_known = u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF;
    utf8_ = encoding_known;
    p = SkipWhiteSpace(p);
    while (p && *p == '<') {
      Kind kind = Identify(p);
      p = kind == Kind::kElement ? Element(p) : Node(kind, p);
      if (!encoding_known && kind == Kind::kDeclaration) {
        encoding_known = true;
        utf8_ = utf8_after_declaration_;
      }
      p = SkipWhiteSpace(p);
    }
    return deepest_;
  }

 private:
  enum class Kind { kDeclaration, kComment, kCData, kUnknown, kElement };

  const char* SkipWhiteSpace(const char* p) const {
    if (!p || !*p) return nullptr;
    while (*p) {
      const auto* u = reinterpret_cast<const unsigned char*>(p);
      if (utf8_ && u[0] == 0xEF &&
          ((u[1] == 0xBB && u[2] == 0xBF) || (u[1] == 0xBF && (u[2] == 0xBE || u[2] == 0xBF)))) {
        p += 3;
      } else if (IsSpace(*p)) {
        ++p;
      } else {
        break;
      }
    }
    return p;
  }

  // `p` is at a '<'.
  static Kind Identify(const char* p) {
    if (StartsWithIgnoringCase(p, "<?xml")) return Kind::kDeclaration;
    if (StartsWith(p, "<!--")) return Kind::kComment;
    if (StartsWith(p, "<![CDATA[")) return Kind::kCData;
    if (StartsWith(p, "<!")) return Kind::kUnknown;
    if (IsNameStart(p[1])) return Kind::kElement;
    return Kind::kUnknown;
  }

  // TiXmlElement::Parse with the TiXmlElement::ReadValue calls it makes, down to every
  // depth; `p` is at the '<' of the outermost start tag.
  const char* Element(const char* p) {
    int open = 0;  // elements whose content is being read
    for (;;) {
      deepest_ = std::max(deepest_, open + 1);
      bool has_content = false;
      p = StartTag(p, &has_content);
      if (!p) return nullptr;
      if (has_content) ++open;
      for (;;) {
        if (open == 0) return p;
        p = SkipWhiteSpace(p);
        if (!p) return nullptr;
        if (*p != '<') {
          p = Text(p);
        } else if (p[1] == '/') {
          // The end tag is "</", the element's name, white space and '>': whatever else
          // stands there fails the parse.
          p = std::strchr(p, '>');
          if (p) ++p;
          --open;
        } else {
          Kind kind = Identify(p);
          if (kind == Kind::kElement) break;
          p = Node(kind, p);
        }
        if (!p) return nullptr;
      }
    }
  }

  // The part of TiXmlElement::Parse before the content: name, attributes, "/>" or ">".
  const char* StartTag(const char* p, bool* has_content) const {
    p = ReadName(SkipWhiteSpace(p + 1));
    if (!p || !*p) return nullptr;
    for (;;) {
      p = SkipWhiteSpace(p);
      if (!p || !*p) return nullptr;
      if (*p == '/') return p[1] == '>' ? p + 2 : nullptr;
      if (*p == '>') {
        *has_content = true;
        return p + 1;
      }
      p = Attribute(p);
      if (!p || !*p) return nullptr;
    }
  }

  // TiXmlDeclaration, TiXmlComment, TiXmlText for CDATA and TiXmlUnknown; elements are
  // walked by Element.
  const char* Node(Kind kind, const char* p) const {
    switch (kind) {
      case Kind::kDeclaration:
        return Declaration(p);
      case Kind::kComment: {
        p += std::strlen("<!--");
        const char* end = std::strstr(p, "-->");
        return end ? end + std::strlen("-->") : p + std::strlen(p);
      }
      case Kind::kCData: {
        const char* end = std::strstr(p + std::strlen("<![CDATA["), "]]>");
        if (!end) return nullptr;
        p = end + std::strlen("]]>");
        return *p ? p : nullptr;
      }
      case Kind::kUnknown: {
        const char* end = std::strchr(p + 1, '>');
        return end ? end + 1 : p + std::strlen(p);
      }
      case Kind::kElement:
        break;
    }
    return nullptr;
  }

  const char* Declaration(const char* p) const {
    p += std::strlen("<?xml");
    while (p && *p) {
      if (*p == '>') return p + 1;
      p = SkipWhiteSpace(p);
      if (!p || !*p) return nullptr;
      if (StartsWithIgnoringCase(p, "version") || StartsWithIgnoringCase(p, "encoding") ||
          StartsWithIgnoringCase(p, "standalone")) {
        p = Attribute(p);
      } else {
        while (*p && *p != '>' && !IsSpace(*p)) ++p;
      }
    }
    return nullptr;
  }

  static const char* ReadName(const char* p) {
    if (!p || !IsNameStart(*p)) return nullptr;
    while (IsNamePart(*p)) ++p;
    return p;
  }

  // TiXmlAttribute::Parse.
  const char* Attribute(const char* p) const {
    p = ReadName(SkipWhiteSpace(p));
    if (!p || !*p) return nullptr;
    p = SkipWhiteSpace(p);
    if (!p || *p != '=') return nullptr;
    p = SkipWhiteSpace(p + 1);
    if (!p || !*p) return nullptr;
    if (*p == '"' || *p == '\'') {
      // TiXmlBase::ReadText, keeping white space.
      const char quote = *p++;
      while (p && *p && *p != quote) p = GetChar(p);
      if (!p || !*p) return nullptr;
      ++p;
      return *p ? p : nullptr;
    }
    for (; *p && !IsSpace(*p) && *p != '/' && *p != '>'; ++p) {
      if (*p == '"' || *p == '\'') return nullptr;
    }
    return p;
  }

  // TiXmlText::Parse outside CDATA: TiXmlBase::ReadText up to and past the next '<', then
  // back onto it.
  const char* Text(const char* p) const {
    p = SkipWhiteSpace(p);
    while (p && *p && *p != '<') p = GetChar(p);
    if (!p || !*p || !p[1]) return nullptr;
    return p;
  }

  const char* GetChar(const char* p) const {
    int length = utf8_ ? Utf8Length(static_cast<unsigned char>(*p)) : 1;
    if (length == 1) return *p == '&' ? GetEntity(p) : p + 1;
    // TinyXML steps the whole length; past the end of the text it meets only padding.
    for (int i = 0; i < length && *p; ++i) ++p;
    return p;
  }

  static const char* GetEntity(const char* p) {
    if (p[1] == '#' && p[2]) {
      // A character reference reaches to the next ';' and is good when digits lead back
      // from there to the nearest 'x' (hexadecimal) or '#' (decimal).
      const bool hex = p[2] == 'x';
      if (hex && !p[3]) return nullptr;
      const char* end = std::strchr(p + (hex ? 3 : 2), ';');
      if (!end) return nullptr;
      for (const char* q = end - 1; *q != (hex ? 'x' : '#'); --q) {
        if (!(hex ? IsHexDigit(*q) : IsDigit(*q))) return nullptr;
      }
      return end + 1;
    }
    for (const char* entity : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"}) {
      if (StartsWith(p, entity)) return p + std::strlen(entity);
    }
    return p + 1;
  }

  const bool utf8_after_declaration_;
  bool utf8_ = false;
  int deepest_ = 0;
};

}  // namespace

int ElementDepthBound(const char* text) {
  // One of the two walks reads the text as TinyXML does.
  return std::max(DepthWalk(false).Run(text), DepthWalk(true).Run(text));
}

bool ReadFileList(const std::string& path, FileList* list, const std::atomic<bool>& shutdown) {
  std::string text;
  if (!LoadText(path, &text)) return false;
  // A file list from a broken or hostile server must not take the stack with it.
  if (ElementDepthBound(text.c_str()) > kFileListMaxDepth) return false;
  TiXmlDocument document;
  document.Parse(text.c_str());
  if (document.Error()) return false;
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
