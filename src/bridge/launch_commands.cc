/*
 * Commands whose work goes beyond the reply: cache clearing, downloads and starting programs.
 * DownloadJobs runs each download on its own thread, tracked in a mutex-guarded list with a shared
 * done flag. Start reaps finished jobs, and WaitAll, which the destructor also runs, joins the
 * rest. Cache removal runs on a detached thread that nothing waits for.
 */
#include "bridge/launch_commands.h"

#include <exception>
#include <string>
#include <vector>

#include "app/command_tail.h"
#include "app/process_state.h"
#include "bridge/command_names.h"
#include "bridge/fields.h"
#include "bridge/file_tree.h"
#include "bridge/main_window_ops.h"
#include "bridge/reply.h"
#include "platform/file_search.h"
#include "platform/shell.h"
#include "platform/special_folders.h"
#include "platform/system_info.h"
#include "update/download.h"
#include "util/decimal.h"

namespace kestoval {

namespace {

constexpr char kRunFileFailed[] = "RUN_FILE_FAILTE";
// The two cache kinds CLEARCACHE accepts; any other number does nothing and is answered 0.
constexpr int kWebPlayerCache = 0;
constexpr int kInternetCache = 1;
constexpr char kEveryEntry[] = "*";

void RemoveFolderInBackground(std::string folder) {
  // The folder is moved into the thread, which is detached, so the reply never waits for the
  // removal.
  std::thread([folder = std::move(folder)] {
    try {
      DeleteTree(folder, kEveryEntry, true);
    } catch (const std::exception&) {
      // The cache stays; nobody waits for the answer.
    }
  }).detach();
}

}  // namespace

DownloadJobs::DownloadJobs(MovieHost& movie, ProcessState& state) : movie_(movie), state_(state) {}

DownloadJobs::~DownloadJobs() { WaitAll(); }

void DownloadJobs::Start(const DownloadJob& job) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Jobs that have ended are joined here, so that a long run does not gather threads.
  for (auto it = running_.begin(); it != running_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = running_.erase(it);
    } else {
      ++it;
    }
  }
  // Shared, so the flag stays valid for both the thread that sets it and the list that reads it.
  auto done = std::make_shared<std::atomic<bool>>(false);
  // Captures this, so DownloadJobs must outlive the thread; its destructor's WaitAll ensures that.
  std::thread thread([this, job, done] {
    try {
      RunDownloadJob(job, movie_, state_.shutdown);
    } catch (const std::exception&) {
      // A job that throws has failed; the movie hears nothing more of it.
    }
    done->store(true);
  });
  running_.push_back({std::move(thread), std::move(done)});
}

void DownloadJobs::WaitAll() {
  std::list<Running> running;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Joined outside the lock, so Start is not blocked meanwhile; jobs started during the joins
    // stay for a later WaitAll.
    running.swap(running_);
  }
  for (Running& job : running) job.thread.join();
}

void ClearCache(std::string_view args, MainWindowOps& window, SpecialFolders& folders,
                MovieHost& movie) {
  int32_t kind = ReadDecimal(Fields(args)[0]);
  bool known = kind == kWebPlayerCache || kind == kInternetCache;
  if (kind == kWebPlayerCache) RemoveFolderInBackground(folders.WebPlayerCache());
  if (kind == kInternetCache) window.PurgeWebCache();
  ReplyComplete(movie, {kClearCache, known ? "1" : "0"});
}

void StartDownload(std::string_view args, DownloadJobs& jobs) {
  Fields fields(args);
  jobs.Start(DownloadJob{fields[0], fields[1]});
}

void BeginGame(std::string_view args, Shell& shell, SystemInfo& system, MovieHost& movie) {
  std::string folder = system.CurrentFolder();
  if (folder.empty() || folder.back() != '/') folder += '/';
  std::string tail;
  Fields fields(args);
  for (const std::string& program : fields.all()) {
    // Recomputed on every pass; the reply carries the last one, or empty text when there is no
    // field.
    tail = CommandTail(system.CommandLine(), system.ExecutablePath());
    // Whether the program started is not looked at: the game reports for itself.
    shell.Open(ToSlashes(program), tail, folder, false);
  }
  ReplyComplete(movie, {kBeginGame, tail});
}

void RunFile(std::string_view args, bool wait_for_end, Shell& shell, MovieHost& movie) {
  Fields fields(args);
  std::string parameters;
  // Fields from the third onward form the parameters, each after a space: "a.exe,dir,x,y" gives "
  // x y".
  for (size_t i = 2; i < fields.size(); ++i) {
    parameters += ' ';
    parameters += fields[i];
  }
  ShellResult result = shell.Open(ToSlashes(fields[0]), parameters, ToSlashes(fields[1]), true);
  if (result.instance <= 32) {
    // An instance value of 32 or less is answered as failure, with that value.
    ReplyComplete(movie, {kRunFileFailed, fields[0], std::to_string(result.instance)});
    return;
  }
  // A zero handle has nothing to wait on, so the reply comes at once.
  if (wait_for_end && result.handle != 0) shell.WaitOnHandle(result.handle, -1);
  // The handle stays open, so that "WART_AND_CLOSE" can wait on the number replied.
  ReplyComplete(movie, {kRunFile, fields[0], std::to_string(result.handle)});
}

}  // namespace kestoval
