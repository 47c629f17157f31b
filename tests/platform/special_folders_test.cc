/*
 * Checks how shell folder numbers become XDG paths under a fake home: entries of user-dirs.dirs,
 * with $HOME expanded, come first, then XDG_*_HOME variables when they are absolute, then fixed
 * defaults under $HOME or the system. ScopedEnv sets each variable for the test and restores it at
 * the end, the objects being destroyed in reverse order of construction.
 */
#include "platform/special_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/temp_dir.h"

namespace kestoval {
namespace {

// Sets an environment variable for its lifetime (unset: nullptr), then puts it back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied, since setenv may invalidate the pointer getenv gave.
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; string literals do.
  const char* name_;
  bool had_ = false;
  std::string old_;
};

TEST(SpecialFoldersTest, MapsShellNumbersToXdgFolders) {
  testing::TempDir home;
  home.Write(".config/user-dirs.dirs",
             "# written by xdg-user-dirs-update\n"
             "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
             "XDG_MUSIC_DIR=\"/srv/music\"\n");
  ScopedEnv set_home("HOME", home.path().c_str());
  // Unset, so the config folder falls back to $HOME/.config (number 26 below).
  ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  // A relative path is ignored, so the data folder stays $HOME/.local/share.
  ScopedEnv data("XDG_DATA_HOME", "relative/is/ignored");
  ScopedEnv cache("XDG_CACHE_HOME", "/var/cache/u");
  const std::string h = home.path();
  struct {
    int number;
    std::optional<std::string> path;
  } const cases[] = {
      {0, h + "/Bureau"},
      {16, h + "/Bureau"},
      {5, h + "/Documents"},
      {12, h + "/Documents"},
      {13, "/srv/music"},
      {14, h + "/Videos"},
      {39, h + "/Pictures"},
      {21, h + "/Templates"},
      {26, h + "/.config"},
      {28, h + "/.local/share"},
      {32, "/var/cache/u"},
      {40, h},
      {7, h + "/.config/autostart"},
      {20, h + "/.local/share/fonts"},
      {35, "/usr/share"},
      {38, "/opt"},
      {1, std::nullopt},
      {-1, std::nullopt},
      {999, std::nullopt},
  };
  std::unique_ptr<SpecialFolders> folders = NewLinuxSpecialFolders();
  for (const auto& c : cases) EXPECT_EQ(folders->Path(c.number), c.path) << c.number;
  EXPECT_EQ(folders->WebPlayerCache(), h + "/.local/share/Unity/WebPlayer/Cache");
  // Path only names folders; it creates none.
  EXPECT_FALSE(home.Exists("Bureau"));
}

}  // namespace
}  // namespace kestoval
