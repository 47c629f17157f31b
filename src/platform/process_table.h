#ifndef KESTOVAL_PLATFORM_PROCESS_TABLE_H_
#define KESTOVAL_PLATFORM_PROCESS_TABLE_H_

#include <memory>
#include <string>
#include <vector>

namespace kestoval {

// One running process: its id and the file name of its executable, without folder.
struct ProcessEntry {
  int id = 0;
  std::string name;
};

// The processes of the machine, and ending one of them.
class ProcessTable {
 public:
  virtual ~ProcessTable() = default;

  // Fills `processes` with every running process in ascending id order. Returns false
  // when the list cannot be read at all.
  virtual bool List(std::vector<ProcessEntry>* processes) = 0;

  // Ends process `id` at once. Ids of 0 and below name process groups and are never
  // signalled. Returns true when the signal was delivered.
  virtual bool Terminate(int id) = 0;

  // The id of this process.
  virtual int CurrentId() = 0;
};

// The table over /proc and kill(2).
std::unique_ptr<ProcessTable> NewLinuxProcessTable();

}  // namespace kestoval

#endif  // KESTOVAL_PLATFORM_PROCESS_TABLE_H_
