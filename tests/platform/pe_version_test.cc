/*
 * Tests reading the product version from a Windows PE image. TinyPe builds a minimal image byte by
 * byte in PE32 or PE32+ form, with Put16 and Put32 writing little-endian values and growing the
 * string as needed. The tests parse that image, damage copies of it and cut it at every length.
 * Only the whole, undamaged image is expected to yield a version; every failure gives the empty
 * text.
 */
#include "platform/pe_version.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/support/temp_dir.h"

namespace kestoval {
namespace {

void Put16(std::string* image, size_t at, uint16_t value) {
  // Grows the image with zeros when writing past its end, so fields can be written in any order.
  if (image->size() < at + 2) image->resize(at + 2);
  (*image)[at] = static_cast<char>(value & 0xFF);
  (*image)[at + 1] = static_cast<char>(value >> 8);
}

void Put32(std::string* image, size_t at, uint32_t value) {
  Put16(image, at, static_cast<uint16_t>(value & 0xFFFF));
  Put16(image, at + 2, static_cast<uint16_t>(value >> 16));
}

// A minimal PE image: headers, one ".rsrc" section at RVA 0x1000 holding a version
// resource (type 16, name 1, language 0x409) whose file version is 1.0.3.7 and whose
// product version is 1.0.2.15.
std::string TinyPe(bool pe32_plus) {
  std::string image;
  constexpr size_t kPe = 0x40;
  constexpr size_t kRaw = 0x200;
  constexpr uint32_t kRva = 0x1000;
  // The optional header is 16 bytes longer in PE32+, and its data directories start at 112 instead
  // of 96.
  const uint16_t optional_size = pe32_plus ? 240 : 224;
  const size_t directories = pe32_plus ? 112 : 96;
  image = "MZ";
  Put32(&image, 0x3C, kPe);
  image.resize(kPe);
  // The PE signature sits at the offset stored at 0x3C; the file header follows it.
  image += std::string("PE\0\0", 4);
  Put16(&image, kPe + 4, pe32_plus ? 0x8664 : 0x14C);
  // One section; kPe + 20 holds the size of the optional header that follows the 20-byte file
  // header.
  Put16(&image, kPe + 6, 1);
  Put16(&image, kPe + 20, optional_size);
  const size_t optional = kPe + 24;
  Put16(&image, optional, pe32_plus ? 0x20B : 0x10B);
  // Sixteen data directories, counted in the field just before them.
  Put32(&image, optional + directories - 4, 16);
  // Directory 2, at 8 bytes per entry, is the resource table: 180 bytes at 0x1000, which is 0x58
  // bytes of tables plus the 92-byte version block.
  Put32(&image, optional + directories + 16, kRva);
  Put32(&image, optional + directories + 20, 180);
  const size_t section = optional + optional_size;
  image.resize(section + 40);
  image.replace(section, 5, ".rsrc");
  // Virtual size 180 at address 0x1000, raw size 0x200 at file offset 0x200, so RVA 0x1000 + n is
  // file byte 0x200 + n.
  Put32(&image, section + 8, 180);
  Put32(&image, section + 12, kRva);
  Put32(&image, section + 16, 0x200);
  Put32(&image, section + 20, kRaw);
  image.resize(kRaw + 0x200);
  // Three directory levels, each with one id entry, then the data entry.
  Put16(&image, kRaw + 14, 1);
  Put32(&image, kRaw + 16, 16);
  Put32(&image, kRaw + 20, 0x80000000u | 0x18);
  Put16(&image, kRaw + 0x18 + 14, 1);
  Put32(&image, kRaw + 0x18 + 16, 1);
  Put32(&image, kRaw + 0x18 + 20, 0x80000000u | 0x30);
  Put16(&image, kRaw + 0x30 + 14, 1);
  Put32(&image, kRaw + 0x30 + 16, 0x409);
  // Without the top bit, the language entry points at the data entry at 0x48.
  Put32(&image, kRaw + 0x30 + 20, 0x48);
  // The data entry holds an RVA, not a file offset: 0x1000 + 0x58 maps to file offset 0x258.
  Put32(&image, kRaw + 0x48, kRva + 0x58);
  Put32(&image, kRaw + 0x4C, 92);
  // VS_VERSIONINFO with its UTF-16 key, padded to 4 bytes, then VS_FIXEDFILEINFO.
  const size_t info = kRaw + 0x58;
  // Block length 92 is 40 header bytes plus 52 of fixed info; the value length is 52.
  Put16(&image, info, 92);
  Put16(&image, info + 2, 52);
  const std::string key = "VS_VERSION_INFO";
  for (size_t i = 0; i < key.size(); ++i) Put16(&image, info + 6 + 2 * i, key[i]);
  // 6 header bytes plus the 15 key characters and a null, 32 bytes, make 38, padded to 40.
  const size_t fixed = info + 40;
  // The signature, which the no_signature case overwrites.
  Put32(&image, fixed, 0xFEEF04BD);
  Put32(&image, fixed + 4, 0x00010000);
  Put32(&image, fixed + 8, 0x00010000);
  Put32(&image, fixed + 12, 0x00030007);
  Put32(&image, fixed + 16, 0x00010000);
  Put32(&image, fixed + 20, 0x0002000F);
  return image;
}

TEST(PeVersionTest, ReadsTheProductVersionNotTheFileVersion) {
  EXPECT_EQ(ProductVersionOfImage(TinyPe(false)), "1.0.2.15");
  // The PE32+ layout gives the same answer.
  EXPECT_EQ(ProductVersionOfImage(TinyPe(true)), "1.0.2.15");
  testing::TempDir dir;
  dir.Write("game.exe", TinyPe(false));
  EXPECT_EQ(ProductVersionText(dir.Path("game.exe")), "1.0.2.15");
}

TEST(PeVersionTest, AnythingElseGivesTheEmptyText) {
  testing::TempDir dir;
  dir.Write("text.exe", "just some text, not an executable");
  std::string no_signature = TinyPe(false);
  // 0x200 + 0x58 + 40 is the fixed info's signature.
  Put32(&no_signature, 0x200 + 0x58 + 40, 0x12345678);
  std::string no_resource = TinyPe(false);
  // Zeroes the resource directory's RVA: PE32 directories start at 96, and entry 2 is at +16.
  Put32(&no_resource, 0x40 + 24 + 96 + 16, 0);
  std::string bad_magic = TinyPe(false);
  Put16(&bad_magic, 0x40 + 24, 0x999);
  std::string no_optional_header = TinyPe(false);
  Put16(&no_optional_header, 0x40 + 20, 0);
  std::string far_offset = TinyPe(false);
  // Puts the header offset far past the end of any image.
  Put32(&far_offset, 0x3C, 0xFFFFFFF0u);
  struct {
    const char* name;
    std::string image;
  } const cases[] = {
      {"text", "just some text"},     {"empty", ""},
      {"no signature", no_signature}, {"no resource", no_resource},
      {"unknown magic", bad_magic},   {"header past the end", far_offset},
  };
  for (const auto& c : cases) EXPECT_EQ(ProductVersionOfImage(c.image), "") << c.name;
  EXPECT_EQ(ProductVersionText(dir.Path("text.exe")), "");
  EXPECT_EQ(ProductVersionText(dir.Path("missing.exe")), "");
  // A folder, like a missing file, reads as no version.
  EXPECT_EQ(ProductVersionText(dir.path()), "");
}

TEST(PeVersionTest, EveryTruncationIsRejectedSafely) {
  const std::string image = TinyPe(false);
  // 692 bytes: the version block's last byte ends the data the parser needs.
  const size_t end_of_version = 0x200 + 0x58 + 92;
  for (size_t size = 0; size < end_of_version; ++size) {
    // Every shorter prefix must give the empty text instead of a version.
    EXPECT_EQ(ProductVersionOfImage(std::string_view(image).substr(0, size)), "") << size;
  }
  EXPECT_EQ(ProductVersionOfImage(std::string_view(image).substr(0, end_of_version)), "1.0.2.15");
}

}  // namespace
}  // namespace kestoval
