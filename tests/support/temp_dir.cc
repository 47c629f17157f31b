/*
 * Gives each test a private scratch folder. The constructor creates a uniquely named folder under
 * $TMPDIR or /tmp, the helpers read and write names relative to it, and the destructor deletes the
 * whole tree. ScopedChdir switches the process's current folder and switches back on destruction.
 * ReadWholeFile backs Read and can also be used alone.
 */
#include "tests/support/temp_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kestoval::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp. mkdtemp rewrites the six X's in place, so the
  // pattern must live in writable storage.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/kestoval-test-XXXXXX";
  // The constructor throws on failure, so no TempDir exists without its folder.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing when removal fails.
  fs::remove_all(path_, ignored);
}

std::string TempDir::Path(std::string_view relative) const {
  return path_ + "/" + std::string(relative);
}

void TempDir::Write(std::string_view relative, std::string_view bytes) const {
  fs::path target = Path(relative);
  // For "pages/login.html" this creates "pages". A plain name's parent is the temp folder itself,
  // which already exists.
  fs::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TempDir::Read(std::string_view relative) const {
  return ReadWholeFile(Path(relative));
}

bool TempDir::Exists(std::string_view relative) const {
  std::error_code ignored;
  // symlink_status does not follow links, so a dangling link still counts as present. A failed
  // lookup yields false.
  return fs::exists(fs::symlink_status(Path(relative), ignored));
}

// The old folder is captured in the initializer, before the constructor body changes it.
ScopedChdir::ScopedChdir(const std::string& folder) : previous_(fs::current_path().string()) {
  fs::current_path(folder);
}

ScopedChdir::~ScopedChdir() {
  std::error_code ignored;
  // This uses the non-throwing overload; if restoring fails, the process stays in the folder it
  // was moved to.
  fs::current_path(previous_, ignored);
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  // When the file could not be opened, nothing is inserted and the result is the empty text.
  content << in.rdbuf();
  return content.str();
}

}  // namespace kestoval::testing
