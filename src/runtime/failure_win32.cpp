// The stack walk, the process end and the start of a run on Windows.
#include <windows.h>

#include "runtime/platform.h"

namespace tapetone {

// Kept out of line, so that frame 0 is this routine.
[[gnu::noinline]] int return_addresses(uintptr_t* addresses, int skip, int max) {
  constexpr int kMaxFrames = 32;
  void* frames[kMaxFrames];
  const int depth = RtlCaptureStackBackTrace(static_cast<DWORD>(skip),
                                             max < kMaxFrames ? max : kMaxFrames, frames, nullptr);
  for (int k = 0; k < depth; ++k) addresses[k] = reinterpret_cast<uintptr_t>(frames[k]);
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
