#ifndef KESTOVAL_UPDATE_DOWNLOAD_H_
#define KESTOVAL_UPDATE_DOWNLOAD_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace kestoval {

class MovieHost;

// Told after every block written: the bytes written so far and the total that the
// response announced (0 without Content-Length).
using ProgressSink = std::function<void(int32_t written, int32_t total)>;

// Fetches `url` into `local_path` (separators "/"; a "\" is read as "/"), creating its
// folders first. The file is created only once the status is 200. Returns true when the
// whole body arrived with status 200 and was written; a transfer that breaks off leaves
// the partial file.
bool DownloadFile(const std::string& url, const std::string& local_path,
                  const ProgressSink& progress);

// Time limits of a download. A transfer that moves less than one byte a second for
// `stall_seconds` is broken off, so that a server that accepts and then falls silent
// cannot hold a download, and the thread running it, for ever.
struct DownloadLimits {
  int connect_timeout_ms = 2000;
  int stall_seconds = 60;
};

// DownloadFile with other limits than the defaults (tests shorten them).
bool DownloadFile(const std::string& url, const std::string& local_path,
                  const ProgressSink& progress, const DownloadLimits& limits);

// Creates every missing folder of `local_path` (all components but the last).
void MakeFolders(const std::string& local_path);

// A download that the movie asked for with "START_DOWNLOAD".
struct DownloadJob {
  std::string url;
  std::string local_path;
};

// Runs one job on the calling thread: nothing when `shutdown` is set, else DownloadFile
// with "UPDATE_PROGRESS" replies, then "LOADER_COMPLETE" or "LOADER_FAILTE" and the path.
void RunDownloadJob(const DownloadJob& job, MovieHost& movie, const std::atomic<bool>& shutdown);

}  // namespace kestoval

#endif  // KESTOVAL_UPDATE_DOWNLOAD_H_
