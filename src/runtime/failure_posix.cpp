// The stack walk, the process end and the start of a run on POSIX.
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include "runtime/platform.h"

namespace tapetone {

// Kept out of line: frame 0 is this routine, 1 the failure test, 2 the failing
// routine; its callers follow.
[[gnu::noinline]] int failure_callers(uintptr_t* callers, int max) {
  constexpr int kSkipped = 3;
  constexpr int kMaxFrames = 32;
  void* frames[kMaxFrames];
  const int depth = backtrace(frames, max + kSkipped < kMaxFrames ? max + kSkipped : kMaxFrames);
  int count = 0;
  for (int k = kSkipped; k < depth; ++k) callers[count++] = reinterpret_cast<uintptr_t>(frames[k]);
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
