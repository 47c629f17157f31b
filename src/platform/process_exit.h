#ifndef KESTOVAL_PLATFORM_PROCESS_EXIT_H_
#define KESTOVAL_PLATFORM_PROCESS_EXIT_H_

namespace kestoval {

// Ends the whole process at once with exit code 0: standard output is flushed, nothing
// else is closed, saved or waited for.
[[noreturn]] void EndProcessNow();

}  // namespace kestoval

#endif  // KESTOVAL_PLATFORM_PROCESS_EXIT_H_
