/*
 * Handles the window and process commands and the exit waits. WartAndClose stores a handle in
 * ProcessState and starts an ExitWaiter thread, which waits on that handle through Shell with an
 * eventfd as its cancel descriptor. When the wait ends, the thread calls end_process.
 */
#include "bridge/window_commands.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <exception>
#include <string>
#include <vector>

#include "app/process_state.h"
#include "bridge/command_names.h"
#include "bridge/fields.h"
#include "bridge/main_window_ops.h"
#include "bridge/movie_host.h"
#include "bridge/reply.h"
#include "platform/process_table.h"
#include "platform/shell.h"
#include "util/decimal.h"

namespace kestoval {

namespace {
constexpr char kGetProcessFailed[] = "GET_PROCESS_FAILTE";
constexpr char kKillProcessFailed[] = "KILL_PROCESS_FAILTE";
}  // namespace

ExitWaiter::ExitWaiter(Shell& shell, ProcessState& state, std::function<void()> end_process)
    : shell_(shell),
      state_(state),
      end_process_(std::move(end_process)),
      cancel_fd_(::eventfd(0, EFD_CLOEXEC)) {}

ExitWaiter::~ExitWaiter() {
  // The eventfd goes to each WaitOnHandle call as its cancel descriptor. Making it non-zero before
  // the joins lets those waits return, and a false return skips end_process.
  uint64_t one = 1;
  if (cancel_fd_ >= 0 && ::write(cancel_fd_, &one, sizeof one) < 0) {
    // Nothing can stop the threads then; they end with the process.
  }
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // The threads are swapped out under the lock, so the joins below happen without holding it.
    threads.swap(threads_);
  }
  for (std::thread& thread : threads) {
    if (cancel_fd_ >= 0) {
      thread.join();
    } else {
      // Without an eventfd no wait can be cancelled, so a join could block for good; the threads
      // are detached instead.
      thread.detach();
    }
  }
  if (cancel_fd_ >= 0) ::close(cancel_fd_);
}

void ExitWaiter::Start() {
  std::lock_guard<std::mutex> hold(mutex_);
  threads_.emplace_back([this] { Wait(); });
}

void ExitWaiter::Wait() {
  try {
    // A thread that starts after shutdown has begun returns at once and ends nothing.
    if (state_.shutdown.load()) return;
    // The handle is read only now, so that a later "WART_AND_CLOSE" replaces it for a thread
    // that has not begun to wait.
    int handle = state_.exit_wait_handle.load();
    // Handle 0 ends the program at once. A failed or cancelled wait returns without ending it.
    if (handle != 0 && !shell_.WaitOnHandle(handle, cancel_fd_)) return;
    end_process_();
  } catch (const std::exception&) {
    // The program goes on without its exit wait.
  }
}

void MinWindows(MainWindowOps& window, MovieHost& movie) {
  window.Minimize();
  ReplyComplete(movie, {kMinWindows});
}

void ReturnWindows(MainWindowOps& window, MovieHost& movie) {
  window.Restore();
  ReplyComplete(movie, {kReturnWindows});
}

void StartMove(MovieHost& movie) { ReplyComplete(movie, {kStartMove}); }

void WartAndClose(std::string_view args, MainWindowOps& window, ProcessState& state,
                  ExitWaiter& waiter) {
  Fields fields(args);
  if (fields.empty()) return;
  window.HideAsToolWindow();
  // The store comes before Start so that the new thread reads this handle.
  state.exit_wait_handle.store(ReadDecimal(fields[0]));
  waiter.Start();
}

void CloseWindows(const std::function<void()>& end_process) { end_process(); }

void LoadSwf(std::string_view args, MovieHost& movie) { movie.LoadMovie(0, Fields(args)[0]); }

void GetCurrentProcessId(ProcessTable& processes, MovieHost& movie) {
  ReplyComplete(movie, {kGetCurrentProcessId, std::to_string(processes.CurrentId())});
}

void GetProcess(ProcessTable& processes, MovieHost& movie) {
  std::vector<ProcessEntry> list;
  if (!processes.List(&list)) {
    ReplyComplete(movie, {kGetProcessFailed});
    return;
  }
  // Entries for processes 1 "init" and 42 "sh" give "1?init|42?sh|", with a trailing bar.
  std::string text;
  for (const ProcessEntry& entry : list) {
    text += std::to_string(entry.id);
    text += '?';
    text += entry.name;
    text += '|';
  }
  ReplyComplete(movie, {kGetProcess, text});
}

void KillProcess(std::string_view args, ProcessTable& processes, MovieHost& movie) {
  Fields fields(args);
  if (fields.empty()) return;
  int32_t id = ReadDecimal(fields[0]);
  // The parsed number is echoed back, not the argument text.
  std::string id_text = std::to_string(id);
  try {
    // The answer means the attempt was made, whether or not the process could be ended.
    processes.Terminate(id);
  } catch (const std::exception&) {
    ReplyComplete(movie, {kKillProcessFailed, id_text});
    return;
  }
  ReplyComplete(movie, {kKillProcess, id_text});
}

}  // namespace kestoval
