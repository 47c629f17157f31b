// The check phase of a repair run over an intact installation, against md5sum over the
// same files, and the memory the check phase takes as the list grows.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "log/status_line.h"
#include "update/file_list.h"
#include "update/repair_run.h"
#include "update/repair_ui.h"
#include "util/md5.h"

namespace kestoval {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Serves one body to every request on 127.0.0.1, one connection at a time.
class OneFileServer {
 public:
  explicit OneFileServer(std::string body) : body_(std::move(body)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 8);
    socklen_t size = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    thread_ = std::thread([this] { Serve(); });
  }
  ~OneFileServer() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  const std::string& url() const { return url_; }

 private:
  void Serve() {
    while (true) {
      int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
                          "\r\nConnection: close\r\n\r\n" + body_;
      for (size_t done = 0; done < reply.size();) {
        ssize_t n = write(client, reply.data() + done, reply.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      close(client);
    }
  }

  std::string body_;
  int fd_ = -1;
  std::string url_;
  std::thread thread_;
};

// Times the check phase: from "开始校验本地资源" to the final "更新本地列表文件".
class TimingUi : public RepairUi {
 public:
  void ShowStatus(const std::string& text, bool log) override {
    if (!line_.Show(text, log)) return;
    if (text == "开始校验本地资源") {
      // Peak memory from here on: clear_refs 5 resets the high-water mark.
      std::ofstream("/proc/self/clear_refs") << "5";
      rss_before_kib = StatusKib("VmRSS:");
      start = Clock::now();
    } else if (text == "更新本地列表文件") {
      end = Clock::now();
      peak_kib = StatusKib("VmHWM:");
    } else if (text.rfind("修复: ", 0) == 0) {
      damaged = true;
    }
  }
  std::string StatusText() override { return line_.Text(); }
  void Message(const std::string&, const std::string&, Icon) override {}
  bool AskOkCancel(const std::string&, const std::string&, Icon) override { return false; }
  void DownloadProgress(int32_t, int32_t) override {}

  static long StatusKib(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
    }
    return 0;
  }

  Clock::time_point start;
  Clock::time_point end;
  long rss_before_kib = 0;
  long peak_kib = 0;
  bool damaged = false;

 private:
  StatusLine line_;
};

std::string XmlList(const FileList& list) {
  std::string document = "<root>\n";
  for (const auto& [name, entry] : list) {
    document += "<file name=\"" + name + "\" pack=\"1\" length=\"" + std::to_string(entry.length) +
                "\" md5=\"" + entry.md5 + "\" />\n";
  }
  return document + "</root>\n";
}

std::string BenchFolder(const std::string& name) {
  const char* base = std::getenv("TMPDIR");
  std::string folder = std::string(base && *base ? base : "/tmp") + "/kestoval-" + name + "-" +
                       std::to_string(getpid());
  fs::create_directories(folder);
  return folder;
}

// `count` files of pseudo-random bytes totalling `total` bytes, in 20 subfolders.
FileList MakeInstallation(const std::string& folder, int count, uint64_t total) {
  FileList list;
  std::mt19937_64 random(7);
  std::vector<uint64_t> block(1 << 17);
  for (int i = 0; i < count; ++i) {
    uint64_t size = total / count + (i < static_cast<int>(total % count) ? 1 : 0);
    char name[64];
    std::snprintf(name, sizeof name, "data%02d/file%05d.pak", i % 20, i);
    fs::create_directories(folder + "/" + std::string(name, 6));
    std::ofstream out(folder + "/" + name, std::ios::binary);
    Md5 md5;
    for (uint64_t done = 0; done < size;) {
      for (uint64_t& word : block) word = random();
      size_t n = static_cast<size_t>(std::min<uint64_t>(size - done, block.size() * 8));
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
      md5.Update(block.data(), n);
      done += n;
    }
    list[name] = FileListEntry{name, 1, static_cast<int32_t>(size), Md5Text(md5.Finish())};
  }
  return list;
}

// Wall time of md5sum over every file of the list.
double Md5sumSeconds(const std::string& folder, const FileList& list) {
  std::vector<std::string> args = {"md5sum"};
  for (const auto& [name, entry] : list) args.push_back(name);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  Clock::time_point start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(127);
    std::freopen("/dev/null", "w", stdout);
    execvp("md5sum", argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU seconds of this process (`who` RUSAGE_SELF) or of its waited-for children.
double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct CheckRun {
  double seconds = 0;
  long rss_growth_kib = 0;
  long peak_kib = 0;
};

CheckRun RunCheck(const std::string& folder, const std::string& url, int helpers = -1) {
  TimingUi ui;
  FileList server_list;
  std::atomic<bool> shutdown{false};
  RepairEnvironment env;
  env.ui = &ui;
  env.server_list = &server_list;
  env.shutdown = &shutdown;
  env.wait = [](int) {};
  env.hand_over = [](const std::string&) {};
  env.digest_helpers = helpers;
  std::string previous = fs::current_path();
  fs::current_path(folder);
  RepairResult result = RunRepair(url, env);
  fs::current_path(previous);
  if (result != RepairResult::kFinished || ui.damaged) std::fprintf(stderr, "check failed\n");
  return {std::chrono::duration<double>(ui.end - ui.start).count(), ui.peak_kib - ui.rss_before_kib,
          ui.peak_kib};
}

// The installation of the speed benchmark, made once and removed at exit.
struct Installation {
  std::string folder;
  FileList list;
};

Installation& BigInstallation() {
  static Installation* installation = [] {
    auto* made = new Installation;
    made->folder = BenchFolder("repair-bench");
    made->list = MakeInstallation(made->folder, 2000, uint64_t{2} << 30);
    std::atexit([] { fs::remove_all(BigInstallation().folder); });
    return made;
  }();
  return *installation;
}

// 2,000 files, 2 GiB, read from the page cache: the check phase against md5sum, measured
// in turns within each iteration. The argument is the number of digest helpers (-1: the
// default for this machine, 0: the walk alone).
void BM_CheckIntactInstallation(benchmark::State& state) {
  Installation& installation = BigInstallation();
  OneFileServer server(XmlList(installation.list));
  Md5sumSeconds(installation.folder, installation.list);  // into the page cache
  double md5sum_total = 0;
  double check_total = 0;
  double md5sum_cpu = 0;
  double run_cpu = 0;
  for (auto _ : state) {
    double children = CpuSeconds(RUSAGE_CHILDREN);
    double md5sum = Md5sumSeconds(installation.folder, installation.list);
    md5sum_cpu += CpuSeconds(RUSAGE_CHILDREN) - children;
    double self = CpuSeconds(RUSAGE_SELF);
    double check =
        RunCheck(installation.folder, server.url(), static_cast<int>(state.range(0))).seconds;
    run_cpu += CpuSeconds(RUSAGE_SELF) - self;
    md5sum_total += md5sum;
    check_total += check;
    state.SetIterationTime(check);
  }
  state.counters["md5sum_s"] = md5sum_total / state.iterations();
  state.counters["md5sum_cpu_s"] = md5sum_cpu / state.iterations();
  state.counters["check_s"] = check_total / state.iterations();
  // CPU of the whole run (list download and writing included), all threads.
  state.counters["run_cpu_s"] = run_cpu / state.iterations();
  state.counters["ratio"] = check_total / md5sum_total;
}
BENCHMARK(BM_CheckIntactInstallation)
    ->Arg(-1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// Memory of the check phase by number of entries. The entries are hard links to one small
// file, so that 100,000 of them cost directory entries only.
void BM_CheckPhaseMemory(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string folder = BenchFolder("repair-rss");
  const std::string content(1000, 'k');
  Md5 md5;
  md5.Update(content.data(), content.size());
  const std::string digest = Md5Text(md5.Finish());
  FileList list;
  for (int i = 0; i < count; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "d%03d/entry%06d.dat", i % 100, i);
    const std::string subfolder = folder + "/" + std::string(name, 4);
    // One file per folder carries the content; a file system allows only so many links.
    if (fs::create_directories(subfolder)) {
      std::ofstream(subfolder + "/original", std::ios::binary) << content;
    }
    fs::create_hard_link(subfolder + "/original", folder + "/" + name);
    list[name] = FileListEntry{name, 1, 1000, digest};
  }
  OneFileServer server(XmlList(list));
  CheckRun run;
  for (auto _ : state) {
    run = RunCheck(folder, server.url());
    state.SetIterationTime(run.seconds);
  }
  state.counters["rss_growth_kib"] = static_cast<double>(run.rss_growth_kib);
  state.counters["peak_rss_kib"] = static_cast<double>(run.peak_kib);
  fs::remove_all(folder);
}
BENCHMARK(BM_CheckPhaseMemory)
    ->Arg(1000)
    ->Arg(100000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestoval

BENCHMARK_MAIN();
