// A 1 GiB download from nginx on loopback through DownloadFile, against the curl tool
// fetching the same file in the same run, and the resident memory of a process that does
// nothing but that download.
//
// The file is sparse, so that making it costs nothing and nginx serves it from memory;
// both clients write to /dev/null or to a real file in the same folder.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/nginx_server.h"
#include "tests/support/temp_dir.h"
#include "update/download.h"

extern char** environ;

namespace kestoval {
namespace {

constexpr int64_t kFileSize = int64_t{1} << 30;
constexpr char kMeasureMemory[] = "--measure-memory";

struct Fixture {
  testing::TempDir root;
  testing::TempDir output;
  testing::NginxServer nginx;
  std::string url;
};
Fixture* fixture = nullptr;

// Seconds of the fastest pass of each client, to /dev/null [0] and to a file [1], for the
// ratios printed at the end.
constexpr double kNone = std::numeric_limits<double>::max();
double best_download_file[2] = {kNone, kNone};
double best_curl_tool[2] = {kNone, kNone};

std::string Target(bool to_file, const char* name) {
  return to_file ? fixture->output.Path(name) : "/dev/null";
}

void RemoveTarget(bool to_file, const char* name) {
  if (!to_file) return;
  std::error_code ignored;
  std::filesystem::remove(Target(to_file, name), ignored);
}

// Runs a program to its end; `cpu_seconds` grows by the processor time it used.
bool RunAndWait(const std::vector<std::string>& args, double* cpu_seconds) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  *cpu_seconds += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_DownloadFile(benchmark::State& state) {
  bool to_file = state.range(0) != 0;
  int64_t blocks = 0;
  ProgressSink count = [&blocks](int32_t, int32_t) { ++blocks; };
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!DownloadFile(fixture->url, Target(to_file, "ours.bin"), count)) {
      state.SkipWithError("DownloadFile failed");
      break;
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best_download_file[to_file] = std::min(best_download_file[to_file], took.count());
    state.PauseTiming();
    RemoveTarget(to_file, "ours.bin");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
  state.counters["progress_calls"] =
      benchmark::Counter(static_cast<double>(blocks), benchmark::Counter::kAvgIterations);
}

void BM_CurlTool(benchmark::State& state) {
  bool to_file = state.range(0) != 0;
  double cpu_seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!RunAndWait({"/usr/bin/curl", "-s", "-f", "-o", Target(to_file, "curl.bin"), fixture->url},
                    &cpu_seconds)) {
      state.SkipWithError("curl failed");
      break;
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best_curl_tool[to_file] = std::min(best_curl_tool[to_file], took.count());
    state.PauseTiming();
    RemoveTarget(to_file, "curl.bin");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
  // The tool's own processor time; the benchmark's CPU column shows only the parent's.
  state.counters["child_cpu_ms"] =
      benchmark::Counter(cpu_seconds * 1000, benchmark::Counter::kAvgIterations);
}

// Argument 0: to /dev/null; 1: to a file. The two clients alternate so that both see the
// same machine load.
BENCHMARK(BM_DownloadFile)->Arg(0)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlTool)->Arg(0)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DownloadFile)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlTool)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

int64_t StatusKilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) == 0) return std::atoll(line.c_str() + length + 1);
  }
  return -1;
}

// The child's side: one download, then the peak resident size before and after it.
int MeasureMemory(const std::string& url) {
  int64_t before = StatusKilobytes("VmHWM");
  int64_t blocks = 0;
  bool ok = DownloadFile(url, "/dev/null", [&blocks](int32_t, int32_t) { ++blocks; });
  int64_t after = StatusKilobytes("VmHWM");
  std::printf("%lld %lld %d\n", static_cast<long long>(before), static_cast<long long>(after),
              ok ? 1 : 0);
  return ok ? 0 : 1;
}

// Runs this program again as a bare process that does one download and reports its peak
// resident size, so that the figure holds nothing of the benchmark library's own.
void ReportMemory() {
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string command = "'" + self + "' " + kMeasureMemory + " '" + fixture->url + "'";
  FILE* child = popen(command.c_str(), "r");
  if (!child) return;
  long long before = 0;
  long long after = 0;
  int ok = 0;
  int read = std::fscanf(child, "%lld %lld %d", &before, &after, &ok);
  pclose(child);
  if (read != 3 || !ok) {
    std::printf("memory: the measuring download failed\n");
    return;
  }
  std::printf("peak resident size of a process downloading 1 GiB: %.1f MiB (%.1f MiB before)\n",
              after / 1024.0, before / 1024.0);
}

}  // namespace
}  // namespace kestoval

int main(int argc, char** argv) {
  using namespace kestoval;
  if (argc == 3 && std::strcmp(argv[1], kMeasureMemory) == 0) return MeasureMemory(argv[2]);

  Fixture local;
  fixture = &local;
  { std::ofstream file(local.root.Path("big.bin"), std::ios::binary); }
  std::filesystem::resize_file(local.root.Path("big.bin"), kFileSize);
  std::string error;
  if (!local.nginx.Start(local.root.path(), &error)) {
    std::fprintf(stderr, "nginx did not start: %s\n", error.c_str());
    return 1;
  }
  local.url = local.nginx.BaseUrl() + "big.bin";

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  for (int to_file = 0; to_file < 2; ++to_file) {
    double ours = best_download_file[to_file];
    double curl = best_curl_tool[to_file];
    if (ours == kNone || curl == kNone) continue;
    std::printf("best to %s: DownloadFile %.0f MiB/s, curl tool %.0f MiB/s, ratio %.2f\n",
                to_file ? "a file" : "/dev/null", 1024.0 / ours, 1024.0 / curl, curl / ours);
  }
  ReportMemory();
  fixture = nullptr;
  return 0;
}
