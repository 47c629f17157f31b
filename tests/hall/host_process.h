#ifndef KESTOVAL_TESTS_HALL_HOST_PROCESS_H_
#define KESTOVAL_TESTS_HALL_HOST_PROCESS_H_

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace kestoval::testing {

// One run of the test hall host (hall_host.cc) as a child process, with its standard input
// and output on pipes. The process is killed and waited for on destruction if still running.
class HostProcess {
 public:
  HostProcess() = default;
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // Starts the host in `folder` with `steps`. Its environment is this process's without
  // $DISPLAY and the test hall's variables, plus `environment`. False when it cannot start.
  bool Start(const std::string& folder, const std::vector<std::string>& steps,
             const std::map<std::string, std::string>& environment);

  // Reads the host's output until `marker` stands in it after the end of the marker that
  // the previous call found; false when the host ended first.
  bool ReadUntil(const std::string& marker);

  // Lets a host waiting in a "pause" step go on.
  void Continue();

  // Closes the host's input, reads its output to the end and waits for it. Returns its exit
  // status (as from waitpid), -1 when it was not running.
  int Finish();

  // Everything the host wrote to its standard output so far.
  const std::string& output() const { return output_; }

 private:
  bool ReadSome();

  pid_t pid_ = -1;
  int input_fd_ = -1;
  int output_fd_ = -1;
  std::string output_;
  size_t seen_ = 0;
};

}  // namespace kestoval::testing

#endif  // KESTOVAL_TESTS_HALL_HOST_PROCESS_H_
