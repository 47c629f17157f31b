#ifndef KESTOVAL_UPDATE_REPAIR_RUN_H_
#define KESTOVAL_UPDATE_REPAIR_RUN_H_

#include <atomic>
#include <functional>
#include <string>

#include "update/file_list.h"

namespace kestoval {

class RepairUi;

// How a repair run ended.
enum class RepairResult {
  kFinished,             // reached "修复完成,点击开始游戏进入!"
  kNoServer,             // no base URL
  kListDownloadFailed,   // the file list could not be fetched
  kListUnreadable,       // the fetched list could not be read
  kStopped,              // the shutdown flag was found set
};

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
};

// Brings the game's files in the current folder into line with the file list below
// `base_url`. Runs on a worker thread; reports through env.ui.
RepairResult RunRepair(const std::string& base_url, RepairEnvironment& env);

// The base URL of "server.txt" in `folder`: its first line with blanks and line ends
// around it removed; empty when the file is missing or the line is empty.
std::string ReadServerBaseUrl(const std::string& folder);

}  // namespace kestoval

#endif  // KESTOVAL_UPDATE_REPAIR_RUN_H_
