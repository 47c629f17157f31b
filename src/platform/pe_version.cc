/*
 * Reads the product version out of a PE image's version resource without loading the image.
 * PeReader works over a ByteSource, which is either a file read with pread or bytes held in
 * memory. ProductVersion first parses the DOS header, the PE header and the section table; this
 * fills sections_, which every later RVA read depends on. It then walks the three-level resource
 * tree to the first version resource, reads that resource's data block and formats the product
 * version from its fixed file information. Any failed read or mismatched field gives an empty
 * string.
 */
#include "platform/pe_version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace kestoval {

namespace {

constexpr uint16_t kPe32Magic = 0x10b;
constexpr uint16_t kPe32PlusMagic = 0x20b;
// The resource table is entry 2 of the optional header's data directories.
constexpr uint32_t kResourceDirectoryIndex = 2;
constexpr uint32_t kVersionResourceType = 16;
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr uint32_t kHighBit = 0x80000000u;
constexpr size_t kSectionHeaderSize = 40;
// In VS_FIXEDFILEINFO the signature comes first, and the product version's high and low words sit
// at offsets 16 and 20.
constexpr size_t kFixedInfoSize = 52;
// Version resources are a few kilobytes; more is not worth reading.
constexpr uint32_t kMaxVersionBlock = 1 << 16;

// Random access to the bytes of an image; reads outside it fail.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual bool Read(uint64_t offset, size_t size, uint8_t* out) = 0;
};

class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  bool Read(uint64_t offset, size_t size, uint8_t* out) override {
    // Comparing `size` with the bytes left after `offset`, rather than adding the two, cannot
    // overflow.
    if (offset > bytes_.size() || size > bytes_.size() - offset) return false;
    if (size > 0) std::memcpy(out, bytes_.data() + offset, size);
    return true;
  }

 private:
  std::string_view bytes_;
};

class FileSource : public ByteSource {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  bool Read(uint64_t offset, size_t size, uint8_t* out) override {
    size_t done = 0;
    while (done < size) {
      ssize_t n = ::pread(fd_, out + done, size - done, static_cast<off_t>(offset + done));
      // A zero return means end of file, so a read past the end fails instead of looping forever.
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
};

// All PE fields are little-endian; these helpers read them from bytes, whatever the host's byte
// order.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

struct Section {
  uint32_t virtual_address;
  uint32_t virtual_size;
  uint32_t raw_size;
  uint32_t raw_offset;
};

class PeReader {
 public:
  explicit PeReader(ByteSource& source) : source_(source) {}

  std::string ProductVersion() {
    std::optional<uint32_t> resources = ResourceRva();
    if (!resources) return {};
    std::optional<uint32_t> version = VersionDataEntry(*resources);
    if (!version) return {};
    uint8_t entry[16];
    // A resource data entry is 16 bytes: the RVA of the data, then its size.
    if (!ReadRva(*version, sizeof entry, entry)) return {};
    uint32_t size = Le32(entry + 4);
    // Capping the size still keeps the start of the block, where the fixed info lies;
    // FixedProductVersion clamps the block's own length to what was read.
    if (size > kMaxVersionBlock) size = kMaxVersionBlock;
    std::vector<uint8_t> block(size);
    if (!ReadRva(Le32(entry), size, block.data())) return {};
    return FixedProductVersion(block);
  }

 private:
  // The RVA of the resource directory, after reading the headers and the section table.
  std::optional<uint32_t> ResourceRva() {
    uint8_t dos[64];
    // Offset 0x3C of the DOS header holds the file offset of the PE signature.
    if (!source_.Read(0, sizeof dos, dos) || dos[0] != 'M' || dos[1] != 'Z') return std::nullopt;
    uint64_t pe = Le32(dos + 0x3C);
    uint8_t head[24];
    if (!source_.Read(pe, sizeof head, head) || std::memcmp(head, "PE\0\0", 4) != 0) {
      return std::nullopt;
    }
    // The COFF header follows the 4-byte signature, so the section count sits at 4+2 and the
    // optional header size at 4+16.
    uint16_t section_count = Le16(head + 6);
    uint16_t optional_size = Le16(head + 20);
    std::vector<uint8_t> optional(optional_size);
    if (!source_.Read(pe + sizeof head, optional_size, optional.data())) return std::nullopt;
    if (optional_size < 2) return std::nullopt;
    uint16_t magic = Le16(optional.data());
    // NumberOfRvaAndSizes is at 92 in PE32 and at 108 in PE32+, whose wider image base and stack
    // fields push it further along.
    size_t count_at = magic == kPe32Magic ? 92 : magic == kPe32PlusMagic ? 108 : 0;
    if (count_at == 0 || optional_size < count_at + 4) return std::nullopt;
    uint32_t directory_count = Le32(optional.data() + count_at);
    // Each directory is 8 bytes (RVA, size), so in PE32 the resource entry starts at 92+4+16 =
    // 112.
    size_t resource_at = count_at + 4 + 8 * kResourceDirectoryIndex;
    if (directory_count <= kResourceDirectoryIndex || optional_size < resource_at + 8) {
      return std::nullopt;
    }
    std::vector<uint8_t> table(section_count * kSectionHeaderSize);
    if (!source_.Read(pe + sizeof head + optional_size, table.size(), table.data())) {
      return std::nullopt;
    }
    for (size_t i = 0; i < section_count; ++i) {
      const uint8_t* s = table.data() + i * kSectionHeaderSize;
      // Section header fields: VirtualSize at 8, VirtualAddress at 12, SizeOfRawData at 16,
      // PointerToRawData at 20.
      sections_.push_back({Le32(s + 12), Le32(s + 8), Le32(s + 16), Le32(s + 20)});
    }
    uint32_t rva = Le32(optional.data() + resource_at);
    if (rva == 0) return std::nullopt;
    return rva;
  }

  bool ReadRva(uint32_t rva, size_t size, uint8_t* out) {
    for (const Section& s : sections_) {
      uint64_t span = std::max(s.virtual_size, s.raw_size);
      if (rva < s.virtual_address || rva - s.virtual_address >= span) continue;
      uint64_t within = rva - s.virtual_address;
      if (within + size > s.raw_size) return false;
      return source_.Read(uint64_t{s.raw_offset} + within, size, out);
    }
    return false;
  }

  // The entry of directory `at` (an offset in the resource section) with id `id`, or the
  // first entry when `id` is empty: its OffsetToData word.
  std::optional<uint32_t> DirectoryEntry(uint32_t root, uint32_t at, std::optional<uint32_t> id) {
    uint8_t head[16];
    if (!ReadRva(root + at, sizeof head, head)) return std::nullopt;
    // Named entries come before id entries; both counts add up to the total, with 8 bytes per
    // entry.
    uint32_t count = uint32_t{Le16(head + 12)} + Le16(head + 14);
    std::vector<uint8_t> entries(count * 8);
    if (!ReadRva(root + at + sizeof head, entries.size(), entries.data())) return std::nullopt;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* e = entries.data() + i * 8;
      uint32_t name = Le32(e);
      // When an id is sought, named entries (high bit set) are skipped and the whole word must
      // equal the id.
      if (id && ((name & kHighBit) || name != *id)) continue;
      // In the returned word a set high bit marks a subdirectory, and the low bits are its offset
      // from the resource root.
      return Le32(e + 4);
    }
    return std::nullopt;
  }

  // The RVA of the data entry of the first version resource: type, name, language.
  std::optional<uint32_t> VersionDataEntry(uint32_t root) {
    std::optional<uint32_t> type = DirectoryEntry(root, 0, kVersionResourceType);
    // The type and name levels must lead to subdirectories; the language level must lead to a
    // leaf. The leaf's offset is relative to the root, which gives the returned RVA.
    if (!type || !(*type & kHighBit)) return std::nullopt;
    std::optional<uint32_t> name = DirectoryEntry(root, *type & ~kHighBit, std::nullopt);
    if (!name || !(*name & kHighBit)) return std::nullopt;
    std::optional<uint32_t> language = DirectoryEntry(root, *name & ~kHighBit, std::nullopt);
    if (!language || (*language & kHighBit)) return std::nullopt;
    return root + *language;
  }

  // VS_VERSIONINFO: length, value length, type, the UTF-16 key, padding to 4 bytes, then
  // the VS_FIXEDFILEINFO.
  static std::string FixedProductVersion(const std::vector<uint8_t>& block) {
    if (block.size() < 6) return {};
    // wLength is clamped to the bytes actually read.
    size_t length = std::min<size_t>(Le16(block.data()), block.size());
    // wValueLength must be large enough to hold a whole VS_FIXEDFILEINFO.
    if (Le16(block.data() + 2) < kFixedInfoSize) return {};
    size_t at = 6;
    while (at + 2 <= length && Le16(block.data() + at) != 0) at += 2;
    // Skip the key's terminating UTF-16 zero.
    at += 2;
    // This aligns to 4 bytes from the block start. For "VS_VERSION_INFO" (15 characters) the key
    // ends at 6+30 = 36, the zero brings it to 38, and alignment gives 40.
    at = (at + 3) & ~size_t{3};
    if (at + kFixedInfoSize > length) return {};
    const uint8_t* fixed = block.data() + at;
    if (Le32(fixed) != kFixedInfoSignature) return {};
    uint32_t high = Le32(fixed + 16);
    uint32_t low = Le32(fixed + 20);
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", high >> 16, high & 0xFFFF, low >> 16,
                  low & 0xFFFF);
    return text;
  }

  ByteSource& source_;
  std::vector<Section> sections_;
};

}  // namespace

std::string ProductVersionText(const std::string& path) {
  // Non-blocking, so that a named pipe given as the path cannot hold the command.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat info;
  std::string version;
  // Only a regular file is parsed; fstat runs on the opened descriptor, so it checks the same file
  // that is then read.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    FileSource source(fd);
    version = PeReader(source).ProductVersion();
  }
  ::close(fd);
  return version;
}

// The view is only used during this call, so `image` only has to stay valid until it returns.
std::string ProductVersionOfImage(std::string_view image) {
  MemorySource source(image);
  return PeReader(source).ProductVersion();
}

}  // namespace kestoval
