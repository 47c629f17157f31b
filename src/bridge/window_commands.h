#ifndef KESTOVAL_BRIDGE_WINDOW_COMMANDS_H_
#define KESTOVAL_BRIDGE_WINDOW_COMMANDS_H_

#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace kestoval {

class MainWindowOps;
class MovieHost;
class ProcessState;
class ProcessTable;
class Shell;

// The exit-wait threads of "WART_AND_CLOSE": each waits for the process of the exit-wait
// handle, then ends the program. Destroying the waiter stops and joins the threads that
// are still waiting, without ending the program.
class ExitWaiter {
 public:
  ExitWaiter(Shell& shell, ProcessState& state, std::function<void()> end_process);
  ~ExitWaiter();
  ExitWaiter(const ExitWaiter&) = delete;
  ExitWaiter& operator=(const ExitWaiter&) = delete;

  // Starts one more exit-wait thread.
  void Start();

 private:
  void Wait();

  Shell& shell_;
  ProcessState& state_;
  std::function<void()> end_process_;
  int cancel_fd_;
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

void MinWindows(MainWindowOps& window, MovieHost& movie);
void ReturnWindows(MainWindowOps& window, MovieHost& movie);
void StartMove(MovieHost& movie);
void WartAndClose(std::string_view args, MainWindowOps& window, ProcessState& state,
                  ExitWaiter& waiter);
void CloseWindows(const std::function<void()>& end_process);
void LoadSwf(std::string_view args, MovieHost& movie);
void GetCurrentProcessId(ProcessTable& processes, MovieHost& movie);
void GetProcess(ProcessTable& processes, MovieHost& movie);
void KillProcess(std::string_view args, ProcessTable& processes, MovieHost& movie);

}  // namespace kestoval

#endif  // KESTOVAL_BRIDGE_WINDOW_COMMANDS_H_
