#ifndef KESTOVAL_TESTS_SUPPORT_TEMP_DIR_H_
#define KESTOVAL_TESTS_SUPPORT_TEMP_DIR_H_

#include <string>
#include <string_view>

namespace kestoval::testing {

// A fresh folder below $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative.
  std::string Path(std::string_view relative) const;
  // Writes `bytes` to `relative`, creating its folders.
  void Write(std::string_view relative, std::string_view bytes) const;
  // The whole content of `relative`, or the empty text when it cannot be read.
  std::string Read(std::string_view relative) const;
  bool Exists(std::string_view relative) const;

 private:
  std::string path_;
};

// Changes the process's current folder for its lifetime (the program resolves its files
// against the current folder).
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& folder);
  ~ScopedChdir();
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;

 private:
  std::string previous_;
};

// Reads a whole file; the empty text when it cannot be read.
std::string ReadWholeFile(const std::string& path);

}  // namespace kestoval::testing

#endif  // KESTOVAL_TESTS_SUPPORT_TEMP_DIR_H_
