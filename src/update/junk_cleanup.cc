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

// Removes the entry `relative` below the folder open as `root`, opening each folder on the
// way without following links: a folder swapped for a link after the listing makes the
// deletion fail instead of reaching outside the working folder.
void DeleteBelow(int root, const std::string& relative) {
  int dir = dup(root);
  if (dir < 0) return;
  size_t start = 0;
  for (size_t slash = relative.find('/'); slash != std::string::npos;
       slash = relative.find('/', start)) {
    std::string part = relative.substr(start, slash - start);
    start = slash + 1;
    if (part.empty()) continue;
    int next = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(dir);
    if (next < 0) return;
    dir = next;
  }
  unlinkat(dir, relative.c_str() + start, 0);
  close(dir);
}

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

  int root = open(working_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int total = static_cast<int>(files.size());
  int remaining = total;
  bool finished = true;
  for (const std::string& path : files) {
    if (shutdown) {
      finished = false;
      break;
    }
    --remaining;
    ui.ShowStatus(FormatText(kCountdownFormat, remaining, total), false);
    std::string_view bare = BareName(path);
    if (names.Contains(bare)) continue;
    ui.ShowStatus(FormatText(kDeletingFormat, remaining, total, std::string(bare).c_str()), true);
    if (root >= 0) DeleteBelow(root, path.substr(working_folder.size()));
  }
  if (root >= 0) close(root);
  return finished;
}

}  // namespace kestoval
