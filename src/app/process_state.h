#ifndef KESTOVAL_APP_PROCESS_STATE_H_
#define KESTOVAL_APP_PROCESS_STATE_H_

#include <atomic>
#include <mutex>
#include <string>

namespace kestoval {

// The values that live from the start of the process to its end and are shared by the
// user-interface thread, the worker threads and the hall library's exports.
class ProcessState {
 public:
  ProcessState();

  // Set once when the main window closes with OK; worker threads test it between steps.
  std::atomic<bool> shutdown{false};

  // The process handle (a pidfd number) that the exit-wait thread waits on.
  std::atomic<int> exit_wait_handle{0};

  // Window-title setting `index` (0 to 2); setting 0 is the game window title.
  // Returns the empty text for any other index.
  std::string WindowTitle(int index) const;

  // Replaces window-title setting `index`. Returns false, changing nothing, when the
  // index is not 0, 1 or 2.
  bool SetWindowTitle(int index, const std::string& text);

  // The MAC address text cached by the first successful query; empty until then.
  std::string MacAddressCache() const;
  void SetMacAddressCache(const std::string& text);

 private:
  mutable std::mutex mutex_;
  std::string titles_[3];
  std::string mac_address_;
};

// The one instance of the process. Only app/ wiring and the hall library's C exports
// reach for it; everything else receives it through its constructor.
ProcessState& TheProcessState();

}  // namespace kestoval

#endif  // KESTOVAL_APP_PROCESS_STATE_H_
