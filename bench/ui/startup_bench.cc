// Start to the movie's first load under Xvfb: kestoval-patcher (log, login page, main
// window, movie) against a minimal GTK + WebKitGTK program loading the same page. Starts
// its own Xvfb when $DISPLAY is unset.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

namespace kestoval {
namespace {

using testing::ChildProcess;
using testing::TempDir;

// Calls window.external.StartGame with five arguments as soon as the script runs, so the login
// step ends without any input.
constexpr char kLoginPage[] = R"HTML(<!DOCTYPE html><html><body><script>
window.external.StartGame("bench", "0", "3600", "s", "1");
</script></body></html>)HTML";

// "6c6f61646564" is "loaded" in hexadecimal.
constexpr char kMoviePage[] = R"HTML(<!DOCTYPE html><html><body style="background:#223">
<script>
window.addEventListener("load", function () {
  window.fscommand("WRITE_FILE", "loaded.txt,6c6f61646564");
});
</script></body></html>)HTML";

// Seconds from starting the child until the marker file appears in dir, polled every 2 ms; -1 when
// the child cannot start or 60 seconds pass.
double TimeUntilFile(ChildProcess& child, const std::vector<std::string>& argv, const TempDir& dir,
                     const std::string& marker) {
  // Removed first, so a marker left by an earlier iteration cannot stop the clock at once.
  std::filesystem::remove(dir.Path(marker));
  auto start = std::chrono::steady_clock::now();
  std::string error;
  if (!child.Start(argv, dir.path(), dir.Path("output.txt"), &error)) return -1;
  while (!std::filesystem::exists(dir.Path(marker))) {
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(60)) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Ended only after the time is taken, so its shutdown is not measured.
  child.Kill();
  return seconds;
}

void BM_PatcherStartToMovieLoaded(benchmark::State& state) {
  TempDir dir;
  // The working folder gets what start-up reads: login.txt holding the login page's address and
  // swf.txt naming the movie page, next to a log folder.
  std::filesystem::create_directories(dir.Path("log"));
  dir.Write("login.html", kLoginPage);
  dir.Write("movie.html", kMoviePage);
  dir.Write("login.txt", "file://" + dir.Path("login.html"));
  dir.Write("swf.txt", "movie.html");
  for (auto _ : state) {
    ChildProcess patcher;
    // The movie page's WRITE_FILE command creates loaded.txt once the page has loaded.
    double seconds = TimeUntilFile(patcher, {KESTOVAL_PATCHER}, dir, "loaded.txt");
    if (seconds < 0) {
      state.SkipWithError("the movie did not load");
      break;
    }
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_PatcherStartToMovieLoaded)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

void BM_MinimalWebViewStartToLoaded(benchmark::State& state) {
  TempDir dir;
  dir.Write("movie.html", kMoviePage);
  for (auto _ : state) {
    ChildProcess minimal;
    // The minimal program writes the marker itself when the load finishes, under the same name the
    // movie page uses.
    double seconds = TimeUntilFile(
        minimal, {MINIMAL_WEBVIEW, "file://" + dir.Path("movie.html"), dir.Path("loaded.txt")}, dir,
        "loaded.txt");
    if (seconds < 0) {
      state.SkipWithError("the page did not load");
      break;
    }
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_MinimalWebViewStartToLoaded)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestoval

int main(int argc, char** argv) {
  kestoval::testing::XvfbServer xvfb;
  if (!std::getenv("DISPLAY")) {
    std::string error;
    if (!xvfb.Start(&error)) {
      std::fprintf(stderr, "startup_bench: %s\n", error.c_str());
      return 1;
    }
  }
  // Set before any child starts so that each child inherits it.
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
