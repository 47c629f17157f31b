#include "bridge/file_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "bridge/hex_text.h"
#include "platform/file_search.h"

namespace kestoval {

namespace {

constexpr char kEveryEntry[] = "*";

// Below the first level every entry goes. Folders below it are opened without following
// links, so that a folder swapped for a link meanwhile is not walked into.
void DeleteLevel(const std::string& folder, const std::string& pattern, bool top) {
  std::vector<FolderEntry> entries;
  if (!ListMatching(folder, top ? pattern : kEveryEntry, !top, &entries)) return;
  for (const FolderEntry& entry : entries) {
    std::string path = folder + "/" + entry.name;
    if (entry.is_folder) {
      DeleteLevel(path, pattern, false);
      ::rmdir(path.c_str());
    } else {
      ::unlink(path.c_str());
    }
  }
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool DeleteTree(const std::string& folder, const std::string& pattern, bool remove_folder) {
  // An empty pattern matches no name, so nothing inside is deleted.
  if (!pattern.empty()) DeleteLevel(folder, pattern, true);
  if (!remove_folder) return true;
  return ::rmdir(folder.c_str()) == 0;
}

bool FileToHex(const std::string& path, std::string* hex) {
  // Non-blocking, so that a named pipe cannot hold the command; only files are read.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return false;
  }
  // Two digits for each byte of the measured size; bytes the read does not deliver are 00.
  std::string bytes(static_cast<size_t>(info.st_size), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  *hex = BytesToHex(bytes);
  return true;
}

bool HexToFile(const std::string& path, const std::string& hex) {
  std::string bytes = HexToBytes(hex);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool written = WriteAll(fd, bytes);
  return ::close(fd) == 0 && written;
}

}  // namespace kestoval
