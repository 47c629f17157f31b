/*
 * The exact strings the movie sends as command names. CommandBridge's table pairs each with a
 * handler, and handlers echo many of them as the first field of a reply. As inline constexpr
 * arrays, each is one object for the whole program, so views of them stay valid.
 */
#ifndef KESTOVAL_BRIDGE_COMMAND_NAMES_H_
#define KESTOVAL_BRIDGE_COMMAND_NAMES_H_

namespace kestoval {

// The names of the movie's commands, which most replies also carry as their first field.
inline constexpr char kGetAccessToken[] = "GETACCESSTOKEN";
inline constexpr char kSetConfig[] = "SETCONFIG";
inline constexpr char kClearCache[] = "CLEARCACHE";
inline constexpr char kGetNFolder[] = "GET_NFOLDER";
inline constexpr char kGetEnvironment[] = "GET_ENVIRONMENT";
inline constexpr char kSetEnvironment[] = "SET_ENVIRONMENT";
inline constexpr char kGetMacAddr[] = "GET_MACADDR";
// Spelled as the movie sends it. Matching is exact and case-sensitive, so changing any letter
// leaves the command unknown and unanswered.
inline constexpr char kWartAndClose[] = "WART_AND_CLOSE";
inline constexpr char kGetCurrentProcessId[] = "GET_CURRENT_PROCESS_ID";
inline constexpr char kGetExeVer[] = "GET_EXE_VER";
inline constexpr char kStartMove[] = "START_MOVE";
inline constexpr char kGetVersion[] = "GET_VERSION";
inline constexpr char kGetWindowsVer[] = "GET_WINDOWS_VER";
inline constexpr char kKillProcess[] = "KILL_PROCESS";
inline constexpr char kGetProcess[] = "GET_PROCESS";
inline constexpr char kGetParentFile[] = "GET_PARENT_FILE";
inline constexpr char kGetCmd[] = "GET_CMD";
// Its handler ends the whole process through BridgeServices::end_process.
inline constexpr char kCloseWindows[] = "CLOSE_WINDOWS";
inline constexpr char kMinWindows[] = "MIN_WINDOWS";
inline constexpr char kReturnWindows[] = "RETURN_WINDOWS";
inline constexpr char kDeleteCatalogue[] = "DELETE_CATALOGUE";
inline constexpr char kDeleteSubDirectory[] = "DELETE_SUB_DIRECTORY";
inline constexpr char kReadFile[] = "READ_FILE";
inline constexpr char kWriteFile[] = "WRITE_FILE";
inline constexpr char kCompress[] = "COMPRESS";
inline constexpr char kLoadSwf[] = "LOAD_SWF";
inline constexpr char kCalculateMd5[] = "CALCULATE_MD5";
inline constexpr char kDecompress[] = "DECOMPRESS";
inline constexpr char kFileReplaceName[] = "FILE_REPLACE_NAME";
inline constexpr char kDeleteFile[] = "DELETE_FILE";
inline constexpr char kStartDownload[] = "START_DOWNLOAD";
inline constexpr char kHaveThisFile[] = "HAVE_THIS_FILE";
inline constexpr char kBeginGame[] = "BEGIN_GAME";
// Both this and RUN_FILE go to RunFile; this one waits for the started program to end before
// replying.
inline constexpr char kRunFileAndStop[] = "RUN_FILE_AND_STOP";
inline constexpr char kRunFile[] = "RUN_FILE";

}  // namespace kestoval

#endif  // KESTOVAL_BRIDGE_COMMAND_NAMES_H_
