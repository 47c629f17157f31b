/*
 * Handlers for the movie's file commands. Each reads its fields from the argument text, converts
 * paths with ToSlashes, does one file-system operation and answers with a single reply, usually
 * through ReplyComplete. A missing field reads as empty text rather than failing. Most replies
 * state the outcome in their first field and echo the path the movie gave.
 */
#include "bridge/file_commands.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "bridge/command_names.h"
#include "bridge/envelope.h"
#include "bridge/fields.h"
#include "bridge/file_tree.h"
#include "bridge/reply.h"
#include "platform/file_search.h"
#include "platform/special_folders.h"
#include "platform/system_info.h"
#include "util/block_codec.h"
#include "util/decimal.h"
#include "util/md5.h"

namespace kestoval {

namespace {

constexpr char kHaveFile[] = "HAVE_FILE";
constexpr char kNoHaveFile[] = "NO_HAVE_FILE";
constexpr char kDeleteFileSucceeded[] = "DELETE_FILE_SUCC";
constexpr char kDeleteFileFailed[] = "DELETE_FILE_FAILTE";
constexpr char kCompressCompleted[] = "COMPRESS_COMPLETE";
constexpr char kCompressFailed[] = "COMPRESS_FAILTE";
constexpr char kDecompressSucceeded[] = "DECOMPRESS_SUCC";
constexpr char kDecompressFailed[] = "DECOMPRESS_FAILTE";
constexpr char kCompressMode = 'e';
constexpr char kDecompressMode = 'd';

// The 1 or 0 that replies use for a yes or no.
const char* Flag(bool value) { return value ? "1" : "0"; }

// rename(2) replaces an existing target; the movie's rename must fail then.
bool RenameNoReplace(const std::string& from, const std::string& to) {
  // With RENAME_NOREPLACE the kernel refuses an existing target in the same step as the rename.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  // Any other error is a real failure. These two mean the flag itself is not supported here, so
  // the check is done by hand.
  if (errno != EINVAL && errno != ENOSYS) return false;
  struct stat info;
  // Uses lstat, so even a link whose target is gone counts as an existing target.
  if (::lstat(to.c_str(), &info) == 0) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

void GetNFolder(std::string_view args, SpecialFolders& folders, MovieHost& movie) {
  Fields fields(args);
  // No field at all is answered with ERROR, not with an empty folder.
  if (fields.empty()) {
    ReplyWithFields(movie, kErrorReply, {kGetNFolder, ""});
    return;
  }
  std::optional<std::string> path = folders.Path(ReadDecimal(fields[0]));
  // An unknown folder number gives an empty path.
  ReplyComplete(movie, {kGetNFolder, path.value_or("")});
}

void GetParentFile(SystemInfo& system, MovieHost& movie) {
  ReplyComplete(movie, {kGetParentFile, system.CurrentFolder()});
}

void HaveThisFile(std::string_view args, MovieHost& movie) {
  const std::string path = Fields(args)[0];
  // The check uses the converted path, while the reply keeps the original.
  ReplyComplete(movie, {PathExists(ToSlashes(path)) ? kHaveFile : kNoHaveFile, path});
}

void DeleteFile(std::string_view args, MovieHost& movie) {
  const std::string path = Fields(args)[0];
  bool deleted = ::unlink(ToSlashes(path).c_str()) == 0;
  ReplyComplete(movie, {deleted ? kDeleteFileSucceeded : kDeleteFileFailed, path});
}

void FileReplaceName(std::string_view args, MovieHost& movie) {
  Fields fields(args);
  // The movie is answered the same either way; it looks for the file to tell.
  RenameNoReplace(ToSlashes(fields[0]), ToSlashes(fields[1]));
  ReplyComplete(movie, {kFileReplaceName, fields[0]});
}

void DeleteCatalogue(std::string_view args, MovieHost& movie) {
  Fields fields(args);
  // Only this command removes the folder itself and reports whether that worked.
  bool removed = DeleteTree(ToSlashes(fields[0]), ToSlashes(fields[1]), true);
  ReplyComplete(movie, {kDeleteCatalogue, Flag(removed)});
}

void DeleteSubDirectory(std::string_view args, MovieHost& movie) {
  Fields fields(args);
  DeleteTree(ToSlashes(fields[0]), ToSlashes(fields[1]), false);
  // DeleteTree returns true whenever the folder is kept, so the reply is always 1.
  ReplyComplete(movie, {kDeleteSubDirectory, Flag(true)});
}

void ReadFile(std::string_view args, MovieHost& movie) {
  std::string hex;
  // A file that cannot be opened reads as no bytes.
  FileToHex(ToSlashes(Fields(args)[0]), &hex);
  ReplyComplete(movie, {kReadFile, hex});
}

void WriteFile(std::string_view args, MovieHost& movie) {
  Fields fields(args);
  // fields[1] is the file's new content as hexadecimal text.
  ReplyComplete(movie, {kWriteFile, Flag(HexToFile(ToSlashes(fields[0]), fields[1]))});
}

void CalculateMd5(std::string_view args, MovieHost& movie) {
  const std::string path = Fields(args)[0];
  std::optional<Md5Digest> digest = Md5OfFile(ToSlashes(path));
  // A file that cannot be read has no digest: the field stays empty.
  ReplyComplete(movie, {kCalculateMd5, digest ? Md5Text(*digest) : std::string(), path});
}

void Compress(std::string_view args, MovieHost& movie) {
  Fields fields(args);
  // FileCodec returning 0 counts as success; the reply names the source path.
  bool done = FileCodec(kCompressMode, ToSlashes(fields[0]), ToSlashes(fields[1])) == 0;
  ReplyComplete(movie, {done ? kCompressCompleted : kCompressFailed, fields[0]});
}

void Decompress(std::string_view args, MovieHost& movie) {
  Fields fields(args);
  bool done = FileCodec(kDecompressMode, ToSlashes(fields[0]), ToSlashes(fields[1])) == 0;
  ReplyComplete(movie, {done ? kDecompressSucceeded : kDecompressFailed, fields[0]});
}

}  // namespace kestoval
