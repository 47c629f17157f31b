/*
 * Maps the Windows shell's special folder numbers onto the current user's XDG folders. Base
 * folders come from XDG variables holding absolute paths, with defaults below the home folder.
 * User folders come from user-dirs.dirs under the config folder, and otherwise from a default name
 * below home. Home is HOME when it is set and non-empty, else the password entry's folder, else
 * "/". No folder is created or checked for existence.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/special_folders.h"

namespace kestoval {

namespace {

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  const passwd* entry = ::getpwuid(::getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "/";
}

// An XDG base folder: the variable's value when it is an absolute path, else the default
// below the home folder.
std::string BaseFolder(const char* variable, const char* default_below_home) {
  const char* value = std::getenv(variable);
  // A relative value is ignored, as the XDG base directory rules require.
  if (value && value[0] == '/') return value;
  return HomeFolder() + "/" + default_below_home;
}

// A user folder from user-dirs.dirs ("XDG_DESKTOP_DIR="$HOME/Desktop""), else the default
// name below the home folder.
std::string UserFolder(const std::string& key, const char* default_name) {
  std::ifstream dirs(BaseFolder("XDG_CONFIG_HOME", ".config") + "/user-dirs.dirs");
  std::string line;
  const std::string prefix = key + "=\"";
  while (std::getline(dirs, line)) {
    // A line counts only when it starts exactly with the key, "=" and a quote, so indented lines
    // and comments are skipped.
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    // For XDG_MUSIC_DIR="$HOME/Music" the value is "$HOME/Music", which becomes the home folder
    // followed by "/Music".
    size_t end = line.rfind('"');
    if (end == std::string::npos || end < prefix.size()) continue;
    std::string value = line.substr(prefix.size(), end - prefix.size());
    if (value.compare(0, 5, "$HOME") == 0) return HomeFolder() + value.substr(5);
    // Any other value is passed over, and the search goes on to later lines with the same key.
    if (!value.empty() && value[0] == '/') return value;
  }
  return HomeFolder() + "/" + default_name;
}

class LinuxSpecialFolders : public SpecialFolders {
 public:
  std::optional<std::string> Path(int number) override {
    // Several numbers share one folder; for example both 0 and 16 give the desktop.
    switch (number) {
      case 0:
      case 16:
        return UserFolder("XDG_DESKTOP_DIR", "Desktop");
      case 5:
      case 12:
        return UserFolder("XDG_DOCUMENTS_DIR", "Documents");
      case 13:
        return UserFolder("XDG_MUSIC_DIR", "Music");
      case 14:
        return UserFolder("XDG_VIDEOS_DIR", "Videos");
      case 39:
        return UserFolder("XDG_PICTURES_DIR", "Pictures");
      case 21:
        return UserFolder("XDG_TEMPLATES_DIR", "Templates");
      case 26:
        return BaseFolder("XDG_CONFIG_HOME", ".config");
      case 28:
        return BaseFolder("XDG_DATA_HOME", ".local/share");
      case 32:
        return BaseFolder("XDG_CACHE_HOME", ".cache");
      case 40:
        return HomeFolder();
      case 7:
        return BaseFolder("XDG_CONFIG_HOME", ".config") + "/autostart";
      case 20:
        return BaseFolder("XDG_DATA_HOME", ".local/share") + "/fonts";
      case 35:
        // These two folders are system-wide, the same for every user.
        return "/usr/share";
      case 38:
        return "/opt";
      default:
        return std::nullopt;
    }
  }

  std::string WebPlayerCache() override {
    // The cache path is built under the home folder and does not follow XDG_DATA_HOME.
    return HomeFolder() + "/.local/share/Unity/WebPlayer/Cache";
  }
};

}  // namespace

std::unique_ptr<SpecialFolders> NewLinuxSpecialFolders() {
  return std::make_unique<LinuxSpecialFolders>();
}

}  // namespace kestoval
