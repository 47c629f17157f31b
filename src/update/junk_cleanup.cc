#include "update/junk_cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "update/repair_ui.h"
#include "update/status_format.h"
#include "update/substring_index.h"

namespace kestoval {

namespace {

constexpr char kQuestionTitle[] = "你面临选择?";
constexpr char kQuestionText[] =
    "清理文件耗时更长,确定开始吗?\n"
    "请注意:本操作将只保留游戏相关文件!\n"
    "推荐当游戏目录过于臃肿时执行.";
constexpr char kCleaningText[] = "清理垃圾文件中,请稍后!";
constexpr char kCountdownFormat[] = "清理垃圾文件中: (%d/%d)";
constexpr char kDeletingFormat[] = "清理文件: (%d/%d)%s";
constexpr char kPackedMark[] = ".aup";

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// True for a real folder; a symbolic link is never one, whatever it points to.
bool IsFolder(DIR* dir, const dirent* entry) {
  if (entry->d_type != DT_UNKNOWN) return entry->d_type == DT_DIR;
  struct stat info;
  if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISDIR(info.st_mode);
}

template <typename Visit>
void ForEachEntry(const std::string& folder, Visit visit) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* entry = readdir(dir)) {
    if (IsDotOrDotDot(entry->d_name)) continue;
    visit(std::string(entry->d_name), IsFolder(dir, entry));
  }
  closedir(dir);
}

// Removes entries below the working folder, opening each folder on the way without
// following links: a folder swapped for a link after the listing makes the deletion fail
// instead of reaching outside the working folder. The last folder stays open, since the
// listing gives the files of one folder one after another.
class FolderDeleter {
 public:
  explicit FolderDeleter(const std::string& working_folder)
      : root_(open(working_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~FolderDeleter() {
    if (folder_fd_ >= 0) close(folder_fd_);
    if (root_ >= 0) close(root_);
  }
  FolderDeleter(const FolderDeleter&) = delete;
  FolderDeleter& operator=(const FolderDeleter&) = delete;

  // Deletes `relative` (its folders separated by "/"); failures pass silently.
  void Delete(const std::string& relative) {
    size_t slash = relative.rfind('/');
    std::string folder = slash == std::string::npos ? "" : relative.substr(0, slash);
    if (folder_fd_ < 0 || folder != folder_) {
      if (folder_fd_ >= 0) close(folder_fd_);
      folder_ = folder;
      folder_fd_ = OpenFolder(folder);
    }
    if (folder_fd_ >= 0) unlinkat(folder_fd_, relative.c_str() + slash + 1, 0);
  }

 private:
  int OpenFolder(const std::string& folder) const {
    if (root_ < 0) return -1;
    int dir = dup(root_);
    size_t start = 0;
    while (dir >= 0 && start < folder.size()) {
      size_t end = folder.find('/', start);
      if (end == std::string::npos) end = folder.size();
      std::string part = folder.substr(start, end - start);
      start = end + 1;
      if (part.empty()) continue;
      int next = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      close(dir);
      dir = next;
    }
    return dir;
  }

  int root_;
  std::string folder_;
  int folder_fd_ = -1;
};

}  // namespace

void ListSubfolders(const std::string& working_folder, std::vector<std::string>* folders) {
  ForEachEntry(working_folder, [&](const std::string& name, bool is_folder) {
    if (is_folder) folders->push_back(working_folder + name);
  });
}

void ListFilesBelow(const std::string& folder, std::vector<std::string>* files) {
  ForEachEntry(folder, [&](const std::string& name, bool is_folder) {
    std::string path = folder + "/" + name;
    if (is_folder) {
      ListFilesBelow(path, files);
    } else {
      files->push_back(std::move(path));
    }
  });
}

std::string_view BareName(std::string_view path) {
  path = path.substr(0, path.find(kPackedMark));
  size_t backslash = path.rfind('\\');
  if (backslash != std::string_view::npos) path.remove_prefix(backslash + 1);
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return path;
}

bool RunJunkCleanup(const std::string& working_folder, const FileList& server_list, RepairUi& ui,
                    const std::atomic<bool>& shutdown) {
  if (!ui.AskOkCancel(kQuestionText, kQuestionTitle, RepairUi::Icon::kQuestion)) return true;
  if (shutdown) return false;
  ui.ShowStatus(kCleaningText, true);

  std::vector<std::string> folders;
  ListSubfolders(working_folder, &folders);
  std::vector<std::string> files;
  for (const std::string& folder : folders) {
    if (shutdown) return false;
    ListFilesBelow(folder, &files);
  }

  // One index over the entry names answers each file's question in time proportional to
  // its bare name, instead of a scan of every name per file.
  SubstringIndex names;
  for (const auto& [name, entry] : server_list) names.Add(name);

  FolderDeleter deleter(working_folder);
  const int total = static_cast<int>(files.size());
  int remaining = total;
  for (const std::string& path : files) {
    if (shutdown) return false;
    --remaining;
    ui.ShowStatus(FormatText(kCountdownFormat, remaining, total), false);
    // The bare name is taken below the working folder: a ".aup" in the folder's own path
    // must not stand in for every file's name.
    const std::string relative = path.substr(working_folder.size());
    std::string_view bare = BareName(relative);
    if (names.Contains(bare)) continue;
    ui.ShowStatus(FormatText(kDeletingFormat, remaining, total, std::string(bare).c_str()), true);
    deleter.Delete(relative);
  }
  return true;
}

}  // namespace kestoval
