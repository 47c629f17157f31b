/*
 * Reads a library file as bytes and collects the names that its dynamic symbol table defines. The
 * first test checks that the hall library exports exactly its seven entry points. The second
 * checks that each substitute library has or lacks the factory functions its name says.
 * DefinedDynamicSymbols walks the section headers, bounds each read through ReadAt, and takes
 * names from the string table that each SHT_DYNSYM section's sh_link names.
 */
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "tests/support/temp_dir.h"

namespace kestoval::testing {
namespace {

// Copies a `T` from `offset` of `image`; false when it does not lie wholly inside.
template <typename T>
bool ReadAt(const std::string& image, uint64_t offset, T* out) {
  // Subtracting from the size, rather than adding to the offset, keeps a huge offset from wrapping
  // around.
  if (offset > image.size() || image.size() - offset < sizeof(T)) return false;
  std::memcpy(out, image.data() + offset, sizeof(T));
  return true;
}

// The names of the symbols that a 64-bit ELF object defines in its dynamic symbol table,
// that is, what it offers to other objects.
std::set<std::string> DefinedDynamicSymbols(const std::string& path) {
  std::set<std::string> names;
  std::string image = ReadWholeFile(path);
  Elf64_Ehdr header;
  if (!ReadAt(image, 0, &header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64) {
    ADD_FAILURE() << path << " is not a 64-bit ELF object";
    return names;
  }
  for (uint16_t i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr table;
    // Header i lies at e_shoff + i × e_shentsize, computed in 64 bits; with 4096 and 64, header 3
    // is at 4288.
    if (!ReadAt(image, header.e_shoff + uint64_t{i} * header.e_shentsize, &table)) break;
    if (table.sh_type != SHT_DYNSYM) continue;
    Elf64_Shdr strings;
    if (!ReadAt(image, header.e_shoff + uint64_t{table.sh_link} * header.e_shentsize, &strings)) {
      break;
    }
    for (uint64_t at = 0; at + sizeof(Elf64_Sym) <= table.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      if (!ReadAt(image, table.sh_offset + at, &symbol)) break;
      // Undefined symbols are imports, not offers, so they are skipped, as are names whose offset
      // lies past the string table.
      if (symbol.st_shndx == SHN_UNDEF || symbol.st_name >= strings.sh_size) continue;
      uint64_t start = strings.sh_offset + symbol.st_name;
      if (start >= image.size()) continue;
      // A name ends at the next zero byte; one with no zero byte before the end of the image is
      // skipped.
      size_t end = image.find('\0', start);
      if (end == std::string::npos) continue;
      names.insert(image.substr(start, end - start));
    }
  }
  return names;
}

TEST(HallLibrarySymbolsTest, ExportsTheSevenFunctionsAndNothingElse) {
  const std::set<std::string> expected = {"CleanUp",     "Disconnect",         "InitQQHallHelper",
                                          "IsConnected", "RemoveEventHandler", "SendMsg",
                                          "SendMsgBuff"};
  EXPECT_EQ(DefinedDynamicSymbols(KESTOVAL_HALL_LIBRARY), expected);
}

TEST(HallLibrarySymbolsTest, SubstituteLibrariesOfferWhatTheirNamesSay) {
  std::set<std::string> fake = DefinedDynamicSymbols(KESTOVAL_FAKE_HALL_DLL);
  EXPECT_TRUE(fake.count("CreateClientProcMsgObject"));
  EXPECT_TRUE(fake.count("ReleaseClientProcMsgObject"));
  std::set<std::string> no_factory = DefinedDynamicSymbols(KESTOVAL_NO_FACTORY_DLL);
  EXPECT_FALSE(no_factory.count("CreateClientProcMsgObject"));
  EXPECT_TRUE(no_factory.count("ReleaseClientProcMsgObject"));
}

}  // namespace
}  // namespace kestoval::testing
