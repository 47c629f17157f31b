// kestoval-tool bridge: drives the command bridge from standard input without a display.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "app/process_state.h"
#include "bridge/command_bridge.h"
#include "bridge/main_window_ops.h"
#include "bridge/movie_host.h"
#include "tools/kestoval_tool/subcommands.h"

namespace kestoval::tool {

namespace {

constexpr char kTokenOption[] = "--token";

// Prints every request to the movie as one line on `out`; download threads print too, so
// each line is written whole and flushed.
class PrintingMovieHost : public MovieHost {
 public:
  explicit PrintingMovieHost(FILE* out) : out_(out) {}

  void LoadMovie(int, const std::string&) override {}

  std::string CallFunction(const std::string& request) override {
    std::lock_guard<std::mutex> hold(mutex_);
    std::fwrite(request.data(), 1, request.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
    return {};
  }

  bool Playing() override { return false; }

 private:
  FILE* out_;
  std::mutex mutex_;
};

// The requests keep standard output to themselves: what started programs print goes to
// standard error, so that a script reading the requests sees nothing else.
FILE* TakeStandardOutput() {
  std::fflush(stdout);
  int requests = ::dup(STDOUT_FILENO);
  if (requests < 0) return stdout;
  ::fcntl(requests, F_SETFD, FD_CLOEXEC);
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  FILE* out = ::fdopen(requests, "w");
  return out ? out : stdout;
}

// A main window that is not there: only the access token is real.
class AbsentMainWindow : public MainWindowOps {
 public:
  explicit AbsentMainWindow(std::string token) : token_(std::move(token)) {}
  void Minimize() override {}
  void Restore() override {}
  void HideAsToolWindow() override {}
  std::string AccessToken() override { return token_; }
  void PurgeWebCache() override {}

 private:
  std::string token_;
};

}  // namespace

int RunBridge(const std::vector<std::string>& args) {
  std::string token;
  if (args.size() == 2 && args[0] == kTokenOption) {
    token = args[1];
  } else if (!args.empty()) {
    return Usage();
  }
  PrintingMovieHost movie(TakeStandardOutput());
  AbsentMainWindow window(token);
  CommandBridge bridge(movie, window, TheProcessState());
  std::string line;
  while (std::getline(std::cin, line)) {
    // Lines written on Windows end in CR LF; the CR belongs to no command.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      bridge.OnFSCommand(line, "");
    } else {
      bridge.OnFSCommand(line.substr(0, tab), line.substr(tab + 1));
    }
  }
  bridge.WaitForDownloads();
  return 0;
}

}  // namespace kestoval::tool
