// The stack walk, the process end and the start of a run on Windows.
#include <windows.h>

#include "runtime/platform.h"

namespace tapetone {

// Kept out of line: frame 0 is this routine, 1 the failure test, 2 the failing
// routine; its callers follow.
[[gnu::noinline]] int failure_callers(uintptr_t* callers, int max) {
  constexpr int kSkipped = 3;
  constexpr int kMaxFrames = 32;
  void* frames[kMaxFrames];
  const int depth =
      RtlCaptureStackBackTrace(kSkipped, max < kMaxFrames ? max : kMaxFrames, frames, nullptr);
  for (int k = 0; k < depth; ++k) callers[k] = reinterpret_cast<uintptr_t>(frames[k]);
  return depth;
}

void end_process(int status) {
  ExitProcess(static_cast<UINT>(status));
}

// A missing or unreadable medium fails its call instead of asking the user.
void platform_start() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

}  // namespace tapetone
