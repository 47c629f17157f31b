#ifndef KESTOVAL_BRIDGE_LAUNCH_COMMANDS_H_
#define KESTOVAL_BRIDGE_LAUNCH_COMMANDS_H_

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

namespace kestoval {

class MainWindowOps;
class MovieHost;
class ProcessState;
class Shell;
class SpecialFolders;
class SystemInfo;
struct DownloadJob;

// The download jobs of "START_DOWNLOAD", one thread each. Destroying the set waits for
// the jobs that still run.
class DownloadJobs {
 public:
  DownloadJobs(MovieHost& movie, ProcessState& state);
  ~DownloadJobs();
  DownloadJobs(const DownloadJobs&) = delete;
  DownloadJobs& operator=(const DownloadJobs&) = delete;

  // Runs `job` on a new thread and returns at once.
  void Start(const DownloadJob& job);

  // Waits until every job started so far has ended.
  void WaitAll();

 private:
  struct Running {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  MovieHost& movie_;
  ProcessState& state_;
  std::mutex mutex_;
  std::list<Running> running_;
};

void ClearCache(std::string_view args, MainWindowOps& window, SpecialFolders& folders,
                MovieHost& movie);
void StartDownload(std::string_view args, DownloadJobs& jobs);
void BeginGame(std::string_view args, Shell& shell, SystemInfo& system, MovieHost& movie);
// "RUN_FILE", and "RUN_FILE_AND_STOP" when `wait_for_end`.
void RunFile(std::string_view args, bool wait_for_end, Shell& shell, MovieHost& movie);

}  // namespace kestoval

#endif  // KESTOVAL_BRIDGE_LAUNCH_COMMANDS_H_
