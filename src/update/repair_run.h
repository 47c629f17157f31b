#ifndef KESTOVAL_UPDATE_REPAIR_RUN_H_
#define KESTOVAL_UPDATE_REPAIR_RUN_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "update/file_list.h"

namespace kestoval {

class RepairUi;

// How a repair run ended.
enum class RepairResult {
  kFinished,            // reached "修复完成,点击开始游戏进入!"
  kNoServer,            // no base URL
  kListDownloadFailed,  // the file list could not be fetched
  kListUnreadable,      // the fetched list could not be read
  kStopped,             // the shutdown flag was found set
};

// The clock of the periodic save of "local_filelist.xml": first read when a run first
// reaches the periodic-save test, read again after each periodic save, never reset between
// runs. The program has one for the whole process (ProcessSaveClock); tests give their runs
// their own, with a timer of their own.
class SaveClock {
 public:
  // `milliseconds` reads the timer; empty: the monotonic clock.
  explicit SaveClock(std::function<int64_t()> milliseconds = {});

  // The periodic-save test: true when more than `interval` milliseconds passed since the
  // clock was last taken (which then takes it again); the first test only takes it.
  bool Due(int64_t interval);

 private:
  int64_t Now() const;

  std::mutex mutex_;
  std::function<int64_t()> milliseconds_;
  bool taken_ = false;
  int64_t taken_at_ = 0;
};

// The save clock of this process.
SaveClock& ProcessSaveClock();

// What a run works with. Everything referenced outlives the run.
struct RepairEnvironment {
  RepairUi* ui = nullptr;
  // The server file list, owned by the main window and kept from run to run.
  FileList* server_list = nullptr;
  const std::atomic<bool>* shutdown = nullptr;
  // Starts "Launcher.exe" in `working_folder` and ends the process; the self-update
  // hand-over. Tests replace it.
  std::function<void(const std::string& working_folder)> hand_over;
  // Sleeps `milliseconds`; tests replace it so that failure waits cost nothing.
  std::function<void(int milliseconds)> wait;
  // The periodic-save clock; null: ProcessSaveClock().
  SaveClock* save_clock = nullptr;
  // Helper threads that digest files ahead of the check phase; negative: as many as suit
  // this machine, 0: none.
  int digest_helpers = -1;
};

// Brings the game's files in the current folder into line with the file list below
// `base_url`. Runs on a worker thread; reports through env.ui. Empty hand_over and wait
// members stand for the program's own (DefaultHandOver, a sleep).
RepairResult RunRepair(const std::string& base_url, RepairEnvironment& env);

// Starts "Launcher.exe" of `working_folder` with that folder as its current folder, then
// ends the process at once.
[[noreturn]] void DefaultHandOver(const std::string& working_folder);

// The base URL of "server.txt" in `folder`: its first line with blanks and line ends
// around it removed; empty when the file is missing or the line is empty.
std::string ReadServerBaseUrl(const std::string& folder);

}  // namespace kestoval

#endif  // KESTOVAL_UPDATE_REPAIR_RUN_H_
