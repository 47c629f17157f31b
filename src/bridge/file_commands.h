#ifndef KESTOVAL_BRIDGE_FILE_COMMANDS_H_
#define KESTOVAL_BRIDGE_FILE_COMMANDS_H_

#include <string_view>

namespace kestoval {

class MovieHost;
class SpecialFolders;
class SystemInfo;

// The file and folder commands. Paths from the movie have "\" read as "/"; replies carry
// them as the movie gave them.
void GetNFolder(std::string_view args, SpecialFolders& folders, MovieHost& movie);
void GetParentFile(SystemInfo& system, MovieHost& movie);
void HaveThisFile(std::string_view args, MovieHost& movie);
void DeleteFile(std::string_view args, MovieHost& movie);
void FileReplaceName(std::string_view args, MovieHost& movie);
void DeleteCatalogue(std::string_view args, MovieHost& movie);
void DeleteSubDirectory(std::string_view args, MovieHost& movie);
void ReadFile(std::string_view args, MovieHost& movie);
void WriteFile(std::string_view args, MovieHost& movie);
void CalculateMd5(std::string_view args, MovieHost& movie);
void Compress(std::string_view args, MovieHost& movie);
void Decompress(std::string_view args, MovieHost& movie);

}  // namespace kestoval

#endif  // KESTOVAL_BRIDGE_FILE_COMMANDS_H_
