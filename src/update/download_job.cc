/*
 * Runs one movie-requested download on the calling thread, forwarding each written block as
 * "written,total" progress text, then one completion reply naming the local path.
 */
#include <cstdio>
#include <string>

#include "bridge/envelope.h"
#include "update/download.h"

namespace kestoval {

namespace {
constexpr char kLoaderComplete[] = "LOADER_COMPLETE";
constexpr char kLoaderFailed[] = "LOADER_FAILTE";
}  // namespace

void RunDownloadJob(const DownloadJob& job, MovieHost& movie, const std::atomic<bool>& shutdown) {
  // Shutdown is checked only here; a download already begun runs to its end and still replies.
  if (shutdown.load()) return;
  bool done = DownloadFile(job.url, job.local_path, [&movie](int32_t written, int32_t total) {
    // Two signed 32-bit numbers, a comma and the NUL take at most 24 bytes.
    char text[32];
    std::snprintf(text, sizeof(text), "%d,%d", written, total);
    ReplyToMovie(movie, kUpdateProgress, text);
  });
  std::string text = std::string(done ? kLoaderComplete : kLoaderFailed) + "," + job.local_path;
  ReplyToMovie(movie, kCompleteEvent, text);
}

}  // namespace kestoval
