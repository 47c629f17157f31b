// Dispatch rate of a cheap command (GET_VERSION) through OnFSCommand, each event appending
// its line to a log file on disk, with a movie host that only counts.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/process_state.h"
#include "bridge/command_bridge.h"
#include "bridge/main_window_ops.h"
#include "bridge/movie_host.h"

namespace {

constexpr int kDispatches = 10000;

class CountingMovieHost : public kestoval::MovieHost {
 public:
  void LoadMovie(int, const std::string&) override {}
  std::string CallFunction(const std::string&) override {
    ++calls;
    return {};
  }
  bool Playing() override { return true; }
  long calls = 0;
};

class NoWindow : public kestoval::MainWindowOps {
 public:
  void Minimize() override {}
  void Restore() override {}
  void HideAsToolWindow() override {}
  std::string AccessToken() override { return {}; }
  void PurgeWebCache() override {}
};

// A fresh folder with "log/" below the current folder (the build tree, on disk rather
// than in memory), made current for the run and removed after it.
class LogFolder {
 public:
  LogFolder() {
    char pattern[] = "dispatch-bench-XXXXXX";
    folder_ = std::filesystem::absolute(mkdtemp(pattern)).string();
    std::filesystem::create_directory(folder_ + "/log");
    previous_ = std::filesystem::current_path().string();
    std::filesystem::current_path(folder_);
  }
  ~LogFolder() {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(folder_);
  }

 private:
  std::string folder_;
  std::string previous_;
};

void BM_DispatchGetVersion(benchmark::State& state) {
  LogFolder folder;
  CountingMovieHost movie;
  NoWindow window;
  kestoval::ProcessState process_state;
  kestoval::CommandBridge bridge(movie, window, process_state);
  const std::string command = "GET_VERSION";
  const std::string args;
  for (auto _ : state) {
    for (int i = 0; i < kDispatches; ++i) bridge.OnFSCommand(command, args);
  }
  state.SetItemsProcessed(state.iterations() * kDispatches);
  state.counters["dispatches_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kDispatches), benchmark::Counter::kIsRate);
  if (movie.calls != state.iterations() * kDispatches) state.SkipWithError("replies missing");
}
BENCHMARK(BM_DispatchGetVersion)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
