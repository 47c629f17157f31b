// Calls per second that the movie page receives through CallFunction from worker threads,
// as download jobs make them. Starts its own Xvfb when $DISPLAY is unset.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge/envelope.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"
#include "ui/movie_host_webkit.h"

namespace kestoval {
namespace {

// Counts the calls, checks that each worker's calls arrive in order, and says "done" once
// the expected number has arrived.
constexpr char kPage[] = R"HTML(<!DOCTYPE html><html><body><script>
var target = 0, count = 0, next = {}, disorder = false;
function expect(n) { target = Number(n); count = 0; next = {}; disorder = false; }
function COMPLETE_EVENT(text) {
  var parts = text.split(",");
  var worker = parts[0], number = Number(parts[1]);
  if ((next[worker] || 0) !== number) disorder = true;
  next[worker] = number + 1;
  if (++count === target) window.fscommand(disorder ? "disorder" : "done", String(count));
}
window.addEventListener("load", function () { window.fscommand("ready", ""); });
</script></body></html>)HTML";

// Everything the benchmark keeps alive across all runs: the temporary folder holding the page, the
// offscreen window, the movie host and the last command the page raised.
struct Stage {
  testing::TempDir dir;
  GtkWidget* window = nullptr;
  std::unique_ptr<CShockwaveflash2> movie;
  GMainLoop* loop = nullptr;
  // Written by the command handler; RunUntilCommand waits for it to become non-empty.
  std::string last_command;
};

// Created once by SetUpStage and never freed; main ends with std::_Exit, so no destructor runs.
Stage* stage = nullptr;

// Runs the UI loop until the page raises its next command.
void RunUntilCommand() {
  // Cleared first so that a command raised before this call cannot end the wait.
  stage->last_command.clear();
  while (stage->last_command.empty()) g_main_context_iteration(nullptr, TRUE);
}

bool SetUpStage() {
  stage = new Stage;
  stage->dir.Write("movie.html", kPage);
  stage->window = gtk_offscreen_window_new();
  stage->movie = std::make_unique<CShockwaveflash2>();
  gtk_widget_set_size_request(stage->movie->widget(), 1024, 768);
  gtk_container_add(GTK_CONTAINER(stage->window), stage->movie->widget());
  stage->movie->SetCommandHandler(
      [](const std::string& command, const std::string&) { stage->last_command = command; });
  gtk_widget_show_all(stage->window);
  stage->movie->LoadMovie(0, stage->dir.Path("movie.html"));
  RunUntilCommand();
  // The page raises "ready" from its load handler, so any other first command means its script did
  // not run as written.
  return stage->last_command == "ready";
}

void BM_WorkerCallsReachThePage(benchmark::State& state) {
  const int workers = static_cast<int>(state.range(0));
  // 200000 calls split evenly: 1 worker makes 200000 and 4 workers make 50000 each; any remainder
  // is dropped.
  const int calls_each = 200000 / workers;
  for (auto _ : state) {
    // Resets the page's counters and tells it the exact number of calls that will be sent, so it
    // raises its command after the last one.
    stage->movie->CallFunction(InvokeEnvelope("expect", std::to_string(workers * calls_each)));
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
      threads.emplace_back([w, calls_each] {
        std::string prefix = std::to_string(w) + ",";
        for (int i = 0; i < calls_each; ++i) {
          // Sent from worker threads; the page expects each worker's numbers to arrive 0, 1, 2 and
          // so on, and reports "disorder" otherwise.
          stage->movie->CallFunction(InvokeEnvelope(kCompleteEvent, prefix + std::to_string(i)));
        }
      });
    }
    // The UI thread pumps the main loop while the workers send, until the page reports that every
    // call has been counted.
    RunUntilCommand();
    auto end = std::chrono::steady_clock::now();
    // Joined after the clock stops, so thread teardown is not part of the measured time.
    for (std::thread& thread : threads) thread.join();
    if (stage->last_command != "done") {
      state.SkipWithError("calls arrived out of order");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  // For example, 3 iterations of 200000 calls give 600000 items.
  state.SetItemsProcessed(state.iterations() * workers * calls_each);
}
BENCHMARK(BM_WorkerCallsReachThePage)
    ->Arg(1)
    ->Arg(4)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestoval

int main(int argc, char** argv) {
  kestoval::testing::XvfbServer xvfb;
  if (!std::getenv("DISPLAY")) {
    std::string error;
    if (!xvfb.Start(&error)) {
      std::fprintf(stderr, "movie_calls_bench: %s\n", error.c_str());
      return 1;
    }
  }
  // Set before GTK and WebKit start so the web view renders without compositing.
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "movie_calls_bench: no display\n");
    return 1;
  }
  if (!kestoval::SetUpStage()) {
    std::fprintf(stderr, "movie_calls_bench: the page did not load\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::_Exit(0);
}
