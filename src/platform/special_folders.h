#ifndef KESTOVAL_PLATFORM_SPECIAL_FOLDERS_H_
#define KESTOVAL_PLATFORM_SPECIAL_FOLDERS_H_

#include <memory>
#include <optional>
#include <string>

namespace kestoval {

// The user's well-known folders, by the Windows shell's folder numbers.
class SpecialFolders {
 public:
  virtual ~SpecialFolders() = default;

  // The path of special folder `number`, or nothing for a number without a folder. The
  // folder is not created when missing.
  virtual std::optional<std::string> Path(int number) = 0;

  // The web player's cache folder, which "CLEARCACHE" 0 removes.
  virtual std::string WebPlayerCache() = 0;
};

// The folders of the XDG base and user directories of the current user.
std::unique_ptr<SpecialFolders> NewLinuxSpecialFolders();

}  // namespace kestoval

#endif  // KESTOVAL_PLATFORM_SPECIAL_FOLDERS_H_
