// The stack walk, the process end and the start of a run on POSIX.
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include "runtime/platform.h"

namespace tapetone {

// Kept out of line, so that frame 0 is this routine.
[[gnu::noinline]] int return_addresses(uintptr_t* addresses, int skip, int max) {
  constexpr int kMaxFrames = 32;
  void* frames[kMaxFrames];
  const int depth = backtrace(frames, skip + max < kMaxFrames ? skip + max : kMaxFrames);
  int count = 0;
  for (int k = skip; k < depth; ++k) addresses[count++] = reinterpret_cast<uintptr_t>(frames[k]);
  return count;
}

void end_process(int status) {
  _exit(status);
}

// A closed pipe or a file size limit becomes an I/O result instead of a signal.
void platform_start() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

}  // namespace tapetone
