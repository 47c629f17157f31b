#ifndef KESTOVAL_TESTS_SUPPORT_CHILD_PROCESS_H_
#define KESTOVAL_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace kestoval::testing {

// A program started in a folder of its own choosing, with this process's environment; its
// standard output and error go to `output_path` when one is given. SIGKILLed and reaped on
// destruction when it still runs; it also gets SIGKILL when the starting thread ends.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `argv` (argv[0] the program's path) in `folder`. Returns false with the reason in
  // `error`.
  bool Start(const std::vector<std::string>& argv, const std::string& folder,
             const std::string& output_path, std::string* error);

  pid_t pid() const { return pid_; }

  // Waits up to `timeout_ms` for the process to end. Returns true once it has ended;
  // `status` (when given) receives its wait status.
  bool Wait(int timeout_ms, int* status = nullptr);

  // SIGKILLs the process (when it runs) and reaps it.
  void Kill();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

// Polls `condition` every 50 ms for up to `timeout_ms`. Returns true as soon as it holds.
bool PollUntil(const std::function<bool()>& condition, int timeout_ms);

}  // namespace kestoval::testing

#endif  // KESTOVAL_TESTS_SUPPORT_CHILD_PROCESS_H_
