#ifndef KESTOVAL_UPDATE_DIGEST_PREFETCHER_H_
#define KESTOVAL_UPDATE_DIGEST_PREFETCHER_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "util/md5.h"

namespace kestoval {

// The digest of one file, with the reasons it may lack one, so that whoever uses the result
// reports them (a helper thread prints nothing).
struct FileDigest {
  std::optional<Md5Digest> digest;  // nothing when the file could not be opened
  int open_error = 0;               // errno of the failed opening
  int read_error = 0;               // errno of a read error; the digest covers the bytes before
};

// Digests the file at `path` as Md5OfFile does, reading large blocks. Only a regular file is
// read: a folder, a pipe or a device counts as a file that cannot be opened, so that nothing
// blocks and nothing reads a device. Stops early, without a digest, when `stop` is set.
FileDigest DigestFile(const std::string& path, const std::atomic<bool>* stop = nullptr);

// Prints the messages of Md5OfFile for `result` on standard error.
void ReportDigestErrors(const FileDigest& result);

// Computes the digests of a walk's files ahead of the walk, on helper threads, within a
// bounded window of entries, so that a walk over many files keeps every core busy while its
// results and their order stay those of a digest taken at the moment the walk asks.
//
// The walk visits indexes 0 to count-1 in increasing order, calls Reach at each, and asks
// Digest only for the files it needs. Whenever it changes files it calls FilesChanged; a
// digest begun before that is not used (the walk then reads the file itself).
class DigestPrefetcher {
 public:
  // The path whose digest entry `index` will ask for; nothing when it asks for none.
  // Called on helper threads.
  using PathOf = std::function<std::optional<std::string>(size_t index)>;

  DigestPrefetcher(size_t count, PathOf path_of, int helpers, size_t window);
  ~DigestPrefetcher();
  DigestPrefetcher(const DigestPrefetcher&) = delete;
  DigestPrefetcher& operator=(const DigestPrefetcher&) = delete;

  // The walk has reached entry `index`; earlier entries are done with.
  void Reach(size_t index);

  // The digest of `path` for entry `index` (the index last reached), as it is now.
  FileDigest Digest(size_t index, const std::string& path);

  // The walk changed files: digests begun before now are stale.
  void FilesChanged();

  // Helper threads a walk on this machine should use.
  static int DefaultHelpers();

 private:
  enum class SlotState { kFree, kRunning, kDone };
  struct Slot {
    size_t index = 0;
    SlotState state = SlotState::kFree;
    uint64_t generation = 0;
    std::optional<std::string> path;
    FileDigest result;
  };

  void Help();
  // Claims the next entry and digests it, unlocking meanwhile; false when none may be
  // claimed now.
  bool HelpOnce(std::unique_lock<std::mutex>& lock);
  bool CanClaim() const;

  const size_t count_;
  const PathOf path_of_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::vector<Slot> slots_;
  size_t reached_ = 0;
  size_t next_claim_ = 0;
  uint64_t generation_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> helpers_;
};

}  // namespace kestoval

#endif  // KESTOVAL_UPDATE_DIGEST_PREFETCHER_H_
