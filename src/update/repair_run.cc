/*
 * Drives one repair run: it downloads the server's file list, checks every listed file against its
 * MD5 digest, downloads again and installs the files that differ, saves the local list of good
 * entries, offers junk cleanup, and hands over to the launcher when the updater's own packed file
 * was repaired. Run::Go calls these steps in that order. CheckPhase walks the server list in key
 * order while a DigestPrefetcher hashes files ahead, and CheckEntry either records an entry or
 * calls Repair, which uses Fetch and, for packed entries, Install. Every step polls the shared
 * shutdown flag, and a set flag ends the run with kStopped. Files are replaced through a temporary
 * name and a rename, never rewritten in place.
 */
#include "update/repair_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "platform/process_exit.h"
#include "platform/shell.h"
#include "update/digest_prefetcher.h"
#include "update/download.h"
#include "update/entry_paths.h"
#include "update/junk_cleanup.h"
#include "update/packed_file.h"
#include "update/repair_ui.h"
#include "update/status_format.h"
#include "util/md5.h"

namespace kestoval {

namespace {

constexpr char kStartText[] = "开始修复";
constexpr char kNoServerText[] = "请选择服务器!";
constexpr char kNoServerTitle[] = "注意";
constexpr char kFetchListText[] = "下载更新列表文件";
constexpr char kListFetchFailedText[] = "下载更新列表文件失败:";
constexpr char kListUnreadableText[] = "更新列表文件读取失败:";
constexpr char kCheckStartText[] = "开始校验本地资源";
constexpr char kCheckingText[] = "资源校验中...";
constexpr char kProgressFormat[] = "进度: (%d/%d)%s";
constexpr char kRepairFormat[] = "修复: (%d/%d)%s";
constexpr char kSizeMismatchText[] = "下载文件大小异常:";
constexpr char kDownloadFailedText[] = "下载文件失败:";
constexpr char kSaveListText[] = "更新本地列表文件";
constexpr char kFinishedText[] = "修复完成,点击开始游戏进入!";
constexpr char kRestartText[] = "需要重启更新程序!";
constexpr char kRestartTitle[] = "重启提示!";

// Both names are joined directly to the working folder path and to the base URL.
constexpr char kListName[] = "update_filelist.xml";
constexpr char kLocalListName[] = "local_filelist.xml";
constexpr char kServerFileName[] = "server.txt";
constexpr char kLauncherName[] = "Launcher.exe";
// Compared exactly against entry names, so each spelling that marks a self update must be listed.
constexpr const char* kSelfUpdateNames[] = {"Patcher.exe.aup", "patcher.exe.aup"};

constexpr int kCheckStartWait = 500;
constexpr int kFailureWait = 3000;
// Milliseconds, matching SaveClock::Now; the local list is saved at most about once per 50 seconds
// of repairs.
constexpr int64_t kSaveInterval = 50000;
constexpr size_t kPrefetchWindow = 16;

std::string CurrentFolder() {
  std::error_code error;
  std::string folder = std::filesystem::current_path(error).string();
  // The trailing slash lets names be appended directly, as RunJunkCleanup expects of its working
  // folder.
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// A name beside `path` that no file has yet, for bytes that replace `path` once complete.
std::string TemporaryBeside(const std::string& path) {
  // Shared by all calls, so two names made in one process never repeat; the process id separates
  // processes.
  static std::atomic<unsigned> counter{0};
  // Without a slash, npos + 1 wraps to 0: the folder is empty and the base is the whole path;
  // "a/b.dat" gives "a/.b.dat.kestoval-<pid>-<n>".
  size_t slash = path.rfind('/');
  std::string folder = path.substr(0, slash + 1);
  // Cut long names so that the temporary name still fits a file system's name limit.
  std::string base = path.substr(slash + 1, 64);
  while (true) {
    std::string candidate = folder + "." + base + ".kestoval-" + std::to_string(getpid()) + "-" +
                            std::to_string(counter++);
    struct stat info;
    // A failing lstat is taken as a free name; O_EXCL in ReplaceFile still refuses a name taken
    // meanwhile.
    if (lstat(candidate.c_str(), &info) != 0) return candidate;
  }
}

// Gives `fresh` the permission bits of the file it is about to replace, as rewriting that
// file in place would have kept them.
void KeepMode(const std::string& replaced, int fresh_fd) {
  struct stat info;
  if (stat(replaced.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type bits;
    // with no regular file at the target, the creation mode stays.
    fchmod(fresh_fd, info.st_mode & 07777);
  }
}

// Flushes `fd` to the disk and renames `temporary` over `target`; on failure removes
// `temporary`, leaving `target` as it was.
bool CommitFile(int fd, const std::string& temporary, const std::string& target) {
  KeepMode(target, fd);
  // Flushing before the rename ensures the new name never points at data still only in memory;
  // close runs even after a failed fsync, and both must succeed.
  bool ok = fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok && rename(temporary.c_str(), target.c_str()) == 0) return true;
  unlink(temporary.c_str());
  return false;
}

// Replaces the file at `path` with `bytes` so that `path` holds either its old content or
// all of the new one, never a part: a full disk or a crash leaves the old file.
bool ReplaceFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::string temporary = TemporaryBeside(path);
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted write is retried; an error or a zero-byte write removes the partial temporary
    // file.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      unlink(temporary.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return CommitFile(fd, temporary, path);
}

bool IsSelfUpdate(const std::string& name) {
  for (const char* self : kSelfUpdateNames) {
    if (name == self) return true;
  }
  return false;
}

class Run {
 public:
  Run(const std::string& base_url, RepairEnvironment& env)
      : env_(env),
        ui_(*env.ui),
        shutdown_(*env.shutdown),
        base_url_(base_url),
        folder_(CurrentFolder()),
        save_clock_(env.save_clock ? *env.save_clock : ProcessSaveClock()) {}

  RepairResult Go();

 private:
  enum class Step { kGoOn, kStopped };

  bool Stopped() const { return shutdown_.load(); }
  void Show(const std::string& text, bool log) { ui_.ShowStatus(text, log); }
  void Wait(int milliseconds) {
    if (env_.wait) {
      env_.wait(milliseconds);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
  }

  ProgressSink Progress() {
    // Captures `this`, so the sink must not outlive the Run.
    return [this](int32_t written, int32_t total) { ui_.DownloadProgress(written, total); };
  }

  bool CheckPhase(FileList* local_list);
  Step CheckEntry(size_t index, const FileListEntry& entry, FileList* local_list);
  Step Repair(const FileListEntry& entry, const EntryPaths& paths, FileList* local_list);
  Step Install(const EntryPaths& paths);
  bool Fetch(const std::string& url, const std::string& local_path);

  RepairEnvironment& env_;
  RepairUi& ui_;
  const std::atomic<bool>& shutdown_;
  std::string base_url_;
  WorkingFolder folder_;
  SaveClock& save_clock_;
  std::string local_list_path_;
  std::unique_ptr<DigestPrefetcher> prefetcher_;
  int counter_ = 0;
  int total_ = 0;
  bool self_update_ = false;
};

RepairResult Run::Go() {
  if (Stopped()) return RepairResult::kStopped;
  Show(kStartText, true);
  if (Stopped()) return RepairResult::kStopped;
  // An empty base URL, such as ReadServerBaseUrl returns for a missing or blank server.txt, ends
  // the run before any download.
  if (base_url_.empty()) {
    ui_.Message(kNoServerText, kNoServerTitle, RepairUi::Icon::kWarning);
    return RepairResult::kNoServer;
  }
  if (base_url_.back() != '/') base_url_ += '/';
  const std::string list_path = folder_.path() + kListName;
  local_list_path_ = folder_.path() + kLocalListName;
  if (Stopped()) return RepairResult::kStopped;

  Show(kFetchListText, true);
  bool fetched = DownloadFile(base_url_ + kListName, list_path, Progress());
  if (Stopped()) return RepairResult::kStopped;
  if (!fetched) {
    Show(std::string(kListFetchFailedText) + kListName, true);
    Wait(kFailureWait);
    return RepairResult::kListDownloadFailed;
  }
  // ReadFileList inserts or replaces by name, so entries already in *env_.server_list stay unless
  // the new list names them.
  if (!ReadFileList(list_path, env_.server_list, shutdown_)) {
    if (Stopped()) return RepairResult::kStopped;
    Show(std::string(kListUnreadableText) + kListName, true);
    Wait(kFailureWait);
    return RepairResult::kListUnreadable;
  }
  if (Stopped()) return RepairResult::kStopped;

  FileList local_list;
  Show(kCheckStartText, true);
  Wait(kCheckStartWait);
  if (Stopped()) return RepairResult::kStopped;
  // CheckPhase reports false only when it was stopped.
  if (!CheckPhase(&local_list)) return RepairResult::kStopped;

  Show(kSaveListText, true);
  // The local list holds only entries found matching or handled by Repair during this run.
  WriteFileList(local_list_path_, local_list);
  if (Stopped()) return RepairResult::kStopped;
  if (!RunJunkCleanup(folder_.path(), *env_.server_list, ui_, shutdown_)) {
    return RepairResult::kStopped;
  }
  if (Stopped()) return RepairResult::kStopped;
  Show(kFinishedText, true);
  if (Stopped()) return RepairResult::kStopped;
  // Set in CheckEntry when a self-update entry needed repair.
  if (self_update_) {
    ui_.Message(kRestartText, kRestartTitle, RepairUi::Icon::kQuestion);
    if (Stopped()) return RepairResult::kStopped;
    // An injected hand_over replaces DefaultHandOver, which ends the process.
    if (env_.hand_over) {
      env_.hand_over(folder_.path());
    } else {
      DefaultHandOver(folder_.path());
    }
  }
  return RepairResult::kFinished;
}

bool Run::CheckPhase(FileList* local_list) {
  const FileList& server_list = *env_.server_list;
  std::vector<const FileListEntry*> order;
  order.reserve(server_list.size());
  // Pointers into the map in key order; their indices are what the prefetcher and CheckEntry
  // share.
  for (const auto& [name, entry] : server_list) order.push_back(&entry);
  total_ = static_cast<int>(order.size());
  counter_ = 0;

  // A negative helper count asks for the prefetcher's default.
  int helpers = env_.digest_helpers < 0 ? DigestPrefetcher::DefaultHelpers() : env_.digest_helpers;
  prefetcher_ = std::make_unique<DigestPrefetcher>(
      order.size(),
      [this, &order](size_t index) -> std::optional<std::string> {
        std::optional<EntryPaths> paths = folder_.PathsOf(*order[index]);
        if (!paths) return std::nullopt;
        return paths->check;
      },
      helpers, kPrefetchWindow);
  bool finished = true;
  for (size_t i = 0; i < order.size(); ++i) {
    prefetcher_->Reach(i);
    if (CheckEntry(i, *order[i], local_list) == Step::kStopped) {
      finished = false;
      break;
    }
  }
  // Destroyed here, while `order` still lives, since the path function refers to it.
  prefetcher_.reset();
  return finished;
}

Run::Step Run::CheckEntry(size_t index, const FileListEntry& entry, FileList* local_list) {
  if (Stopped()) return Step::kStopped;
  // The status changes only when something else replaced it, not once per entry.
  if (ui_.StatusText() != kCheckingText) Show(kCheckingText, false);
  if (Stopped()) return Step::kStopped;
  ++counter_;
  Show(FormatText(kProgressFormat, counter_, total_, entry.name.c_str()), false);
  if (Stopped()) return Step::kStopped;

  std::optional<EntryPaths> paths = folder_.PathsOf(entry);
  if (!paths) {
    // A name that leads outside the working folder is never read, fetched or stored.
    Show(kDownloadFailedText + entry.name, true);
    Wait(kFailureWait);
    return Stopped() ? Step::kStopped : Step::kGoOn;
  }
  // A missing file skips hashing and goes straight to repair.
  if (Exists(paths->check)) {
    FileDigest digest = prefetcher_->Digest(index, paths->check);
    ReportDigestErrors(digest);
    if (Stopped()) return Step::kStopped;
    // A digest that could not be taken counts as a mismatch and leads to repair.
    if (digest.digest && Md5Text(*digest.digest) == entry.md5) {
      (*local_list)[entry.name] = entry;
      return Step::kGoOn;
    }
  }
  if (IsSelfUpdate(entry.name)) self_update_ = true;
  Show(FormatText(kRepairFormat, counter_, total_, entry.name.c_str()), true);
  if (Stopped()) return Step::kStopped;
  Step step = Repair(entry, *paths, local_list);
  // Told after every repair attempt, whether or not it succeeded, since files on disk may have
  // changed.
  prefetcher_->FilesChanged();
  if (step == Step::kStopped || Stopped()) return Step::kStopped;

  // The first call only starts the clock: started at 1000 ms, a call at 51000 returns false and
  // one at 51001 returns true and restarts from there.
  if (save_clock_.Due(kSaveInterval)) {
    Show(kSaveListText, true);
    WriteFileList(local_list_path_, *local_list);
    if (Stopped()) return Step::kStopped;
  }
  return Step::kGoOn;
}

Run::Step Run::Repair(const FileListEntry& entry, const EntryPaths& paths, FileList* local_list) {
  bool fetched = Fetch(base_url_ + entry.name, paths.local);
  if (Stopped()) return Step::kStopped;
  // A failed download leaves the entry out of the local list and goes on with the next entry.
  if (!fetched) {
    Show(kDownloadFailedText + entry.name, true);
    Wait(kFailureWait);
    return Step::kGoOn;
  }
  struct stat info;
  if (stat(paths.local.c_str(), &info) == 0) {
    // Both sides are cut to 32 bits, the width of the list's length field.
    if (static_cast<uint32_t>(info.st_size) != static_cast<uint32_t>(entry.length)) {
      Show(kSizeMismatchText + entry.name, true);
      Wait(kFailureWait);
    } else if (entry.pack == 0) {
      if (Install(paths) == Step::kStopped) return Step::kStopped;
    }
  }
  if (Stopped()) return Step::kStopped;
  (*local_list)[entry.name] = entry;
  return Step::kGoOn;
}

// Expands the packed download into the installed file. What the expander produced is written
// even when the stream broke off early; the next run finds that file damaged again.
Run::Step Run::Install(const EntryPaths& paths) {
  std::vector<uint8_t> bytes;
  ExpandPackedFile(paths.local, &bytes);
  if (Stopped()) return Step::kStopped;
  // The packed download is removed before the expanded file replaces the installed one.
  unlink(paths.local.c_str());
  if (Stopped()) return Step::kStopped;
  ReplaceFile(paths.check, bytes);
  return Stopped() ? Step::kStopped : Step::kGoOn;
}

// Downloads into a temporary file beside `local_path` and renames it there once the whole
// body arrived, so that a broken transfer never leaves a half file in place of a good one.
bool Run::Fetch(const std::string& url, const std::string& local_path) {
  std::string temporary = TemporaryBeside(local_path);
  bool fetched = DownloadFile(url, temporary, Progress());
  if (!fetched) {
    unlink(temporary.c_str());
    return false;
  }
  // Reopened only so that CommitFile has a descriptor to flush and to give the old file's mode.
  int fd = open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    unlink(temporary.c_str());
    return false;
  }
  return CommitFile(fd, temporary, local_path);
}

}  // namespace

SaveClock::SaveClock(std::function<int64_t()> milliseconds)
    : milliseconds_(std::move(milliseconds)) {}

int64_t SaveClock::Now() const {
  // An injected function replaces the steady clock; only differences between readings are used.
  if (milliseconds_) return milliseconds_();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool SaveClock::Due(int64_t interval) {
  // Locked because the process clock can be shared by runs on several threads.
  std::lock_guard<std::mutex> hold(mutex_);
  int64_t now = Now();
  if (!taken_) {
    taken_ = true;
    taken_at_ = now;
  }
  if (now - taken_at_ <= interval) return false;
  taken_at_ = now;
  return true;
}

SaveClock& ProcessSaveClock() {
  // A function-local static, built once on first use.
  static SaveClock clock;
  return clock;
}

RepairResult RunRepair(const std::string& base_url, RepairEnvironment& env) {
  Run run(base_url, env);
  return run.Go();
}

void DefaultHandOver(const std::string& working_folder) {
  // EndProcessNow follows at once, so control never returns to the repair run.
  NewLinuxShell()->Open(working_folder + kLauncherName, "", working_folder, false);
  EndProcessNow();
}

std::string ReadServerBaseUrl(const std::string& folder) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  std::ifstream in(path + kServerFileName, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line)) return "";
  constexpr char kBlanks[] = " \t\r\n\v\f";
  size_t first = line.find_first_not_of(kBlanks);
  if (first == std::string::npos) return "";
  size_t last = line.find_last_not_of(kBlanks);
  return line.substr(first, last - first + 1);
}

}  // namespace kestoval
