/*
 * Ends the process at once through _exit, after flushing only standard output.
 */
#include "platform/process_exit.h"

#include <unistd.h>

#include <cstdio>

namespace kestoval {

void EndProcessNow() {
  std::fflush(stdout);
  _exit(0);
}

}  // namespace kestoval
