#ifndef KESTOVAL_UPDATE_JUNK_CLEANUP_H_
#define KESTOVAL_UPDATE_JUNK_CLEANUP_H_

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "update/file_list.h"

namespace kestoval {

class RepairUi;

// Appends working_folder + name for each direct subfolder of `working_folder` (which ends
// in "/"), in listing order. A symbolic link is not a folder here. A folder that cannot be
// listed adds nothing.
void ListSubfolders(const std::string& working_folder, std::vector<std::string>* folders);

// Appends every non-folder entry below `folder` as folder + "/" + name, depth first in
// listing order. Symbolic links are entries, never descended into, so the walk stays inside
// `folder`.
void ListFilesBelow(const std::string& folder, std::vector<std::string>* files);

// The path cut at its first ".aup", then after its last "\" and its last "/".
std::string_view BareName(std::string_view path);

// Offers to delete every file below the subfolders of `working_folder` whose bare name
// occurs in no entry name of `server_list`, and deletes them when the user agrees. Files
// directly in the working folder are never touched. Returns false when `shutdown` was found
// set, which ends the repair run at once.
bool RunJunkCleanup(const std::string& working_folder, const FileList& server_list, RepairUi& ui,
                    const std::atomic<bool>& shutdown);

}  // namespace kestoval

#endif  // KESTOVAL_UPDATE_JUNK_CLEANUP_H_
