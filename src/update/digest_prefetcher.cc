#include "update/digest_prefetcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace kestoval {

namespace {

constexpr size_t kReadBlock = 512 * 1024;

}  // namespace

FileDigest DigestFile(const std::string& path, const std::atomic<bool>* stop) {
  FileDigest result;
  // O_NONBLOCK keeps the opening of a pipe from waiting for a writer; such files are
  // refused right after.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    result.open_error = errno;
    return result;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    result.open_error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    close(fd);
    return result;
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  thread_local std::unique_ptr<uint8_t[]> buffer(new uint8_t[kReadBlock]);
  Md5 md5;
  while (true) {
    if (stop && stop->load(std::memory_order_relaxed)) {
      close(fd);
      return FileDigest{};
    }
    ssize_t n = read(fd, buffer.get(), kReadBlock);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.read_error = errno;
      break;
    }
    if (n == 0) break;
    md5.Update(buffer.get(), static_cast<size_t>(n));
  }
  close(fd);
  result.digest = md5.Finish();
  return result;
}

void ReportDigestErrors(const FileDigest& result) {
  if (result.open_error != 0) {
    std::fprintf(stderr, "Can not find the file!: %s\n", std::strerror(result.open_error));
  }
  if (result.read_error != 0) {
    std::fprintf(stderr, "Read error: %s\n", std::strerror(result.read_error));
  }
}

DigestPrefetcher::DigestPrefetcher(size_t count, PathOf path_of, int helpers, size_t window)
    : count_(count), path_of_(std::move(path_of)), slots_(std::max<size_t>(window, 1)) {
  for (int i = 0; i < helpers && count_ > 0; ++i) helpers_.emplace_back([this] { Help(); });
}

DigestPrefetcher::~DigestPrefetcher() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
}

int DigestPrefetcher::DefaultHelpers() {
  // The walk's own thread digests too, so one helper already doubles the pace on two cores.
  unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores, 2u, 4u) - 1);
}

bool DigestPrefetcher::CanClaim() const {
  return next_claim_ < count_ && next_claim_ < reached_ + slots_.size() &&
         slots_[next_claim_ % slots_.size()].state != SlotState::kRunning;
}

bool DigestPrefetcher::HelpOnce(std::unique_lock<std::mutex>& lock) {
  if (!CanClaim()) return false;
  size_t index = next_claim_++;
  Slot& slot = slots_[index % slots_.size()];
  slot.index = index;
  slot.state = SlotState::kRunning;
  // Taken before the path is looked at: a change the walk makes from here on leaves this
  // result stale.
  slot.generation = generation_;
  lock.unlock();
  std::optional<std::string> path = path_of_(index);
  FileDigest result;
  if (path) result = DigestFile(*path, &stop_);
  lock.lock();
  slot.path = std::move(path);
  slot.result = std::move(result);
  slot.state = SlotState::kDone;
  done_.notify_all();
  work_.notify_all();
  return true;
}

void DigestPrefetcher::Help() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    if (!HelpOnce(lock)) work_.wait(lock);
  }
}

void DigestPrefetcher::Reach(size_t index) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    reached_ = index;
    next_claim_ = std::max(next_claim_, index);
  }
  work_.notify_all();
}

FileDigest DigestPrefetcher::Digest(size_t index, const std::string& path) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (next_claim_ <= index) {
    // No helper has begun it: the walk reads it itself, and the helpers move past it.
    next_claim_ = index + 1;
    lock.unlock();
    work_.notify_all();
    return DigestFile(path);
  }
  Slot& slot = slots_[index % slots_.size()];
  // Rather than idle while a helper finishes this entry, the walk digests the next
  // unclaimed one itself; otherwise the helper would always be one entry ahead and the
  // two would take turns instead of working side by side.
  while (slot.index == index && slot.state != SlotState::kDone) {
    if (!HelpOnce(lock)) done_.wait(lock);
  }
  if (slot.index == index && slot.path == path && slot.generation == generation_) {
    return std::move(slot.result);
  }
  lock.unlock();
  return DigestFile(path);
}

void DigestPrefetcher::FilesChanged() {
  std::lock_guard<std::mutex> hold(mutex_);
  ++generation_;
}

}  // namespace kestoval
