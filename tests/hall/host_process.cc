/*
 * Runs the hall host as a child process in a chosen folder. A pipe to its stdin lets Continue
 * answer a pause, and a pipe from its stdout is gathered into output_. ReadUntil scans that output
 * past the last marker found, and Finish closes stdin, reads the output to its end and reaps the
 * child. The destructor kills a child that is still running before doing the same.
 */
#include "tests/hall/host_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace kestoval::testing {

namespace {

// Variables a host must not inherit from the test's own environment.
bool Inherited(const char* entry) {
  // Entries starting with DISPLAY= or the test hall's prefix are dropped, so a host sees them only
  // when Start's caller passes them.
  for (const char* name : {"DISPLAY=", "KESTOVAL_TEST_HALL_"}) {
    if (std::strncmp(entry, name, std::strlen(name)) == 0) return false;
  }
  return true;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

// The kill comes first so that Finish's read and wait cannot block on a host still paused.
HostProcess::~HostProcess() {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
  Finish();
}

bool HostProcess::Start(const std::string& folder, const std::vector<std::string>& steps,
                        const std::map<std::string, std::string>& environment) {
  // A host that ended early must fail the test, not kill it when told to go on.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args = {KESTOVAL_HALL_HOST};
  args.insert(args.end(), steps.begin(), steps.end());
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (Inherited(*entry)) env.push_back(*entry);
  }
  for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);

  int input[2];
  int output[2];
  // O_CLOEXEC keeps these ends from passing on through exec; dup2 gives the child copies on 0 and
  // 1 without the flag.
  if (::pipe2(input, O_CLOEXEC) != 0) return false;
  if (::pipe2(output, O_CLOEXEC) != 0) {
    ::close(input[0]);
    ::close(input[1]);
    return false;
  }
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec: the test runs other threads.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the test already died before prctl took effect, the child exits instead of running on
    // without a parent.
    if (::getppid() != parent) ::_exit(127);
    if (::chdir(folder.c_str()) != 0) ::_exit(127);
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(input[0], 0);
    ::dup2(output[1], 1);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(input[0]);
  ::close(output[1]);
  if (pid < 0) {
    ::close(input[1]);
    ::close(output[0]);
    return false;
  }
  pid_ = pid;
  input_fd_ = input[1];
  output_fd_ = output[0];
  return true;
}

bool HostProcess::ReadSome() {
  if (output_fd_ < 0) return false;
  char buffer[4096];
  ssize_t got;
  do {
    got = ::read(output_fd_, buffer, sizeof buffer);
  } while (got < 0 && errno == EINTR);
  // At the end of the stream or on an error the pipe is closed, so any later ReadSome returns
  // false at once.
  if (got <= 0) {
    ::close(output_fd_);
    output_fd_ = -1;
    return false;
  }
  output_.append(buffer, static_cast<size_t>(got));
  return true;
}

bool HostProcess::ReadUntil(const std::string& marker) {
  for (;;) {
    size_t found = output_.find(marker, seen_);
    if (found != std::string::npos) {
      // seen_ moves past the marker, so each "host: paused" matches only once; two pauses need two
      // ReadUntil calls.
      seen_ = found + marker.size();
      return true;
    }
    if (!ReadSome()) return false;
  }
}

void HostProcess::Continue() {
  // The newline ends the host's fgets in its pause; a failed write is ignored.
  if (input_fd_ >= 0) (void)!::write(input_fd_, "\n", 1);
}

int HostProcess::Finish() {
  if (input_fd_ >= 0) {
    ::close(input_fd_);
    input_fd_ = -1;
  }
  while (ReadSome()) {
  }
  // A host never started or already reaped gives -1.
  if (pid_ <= 0) return -1;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return status;
}

}  // namespace kestoval::testing
