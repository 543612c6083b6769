// Ctrl-C on Windows: the console's events come in a thread of their own.
// Ctrl-C, Ctrl-Break and a console that closes end the recording as the first
// SIGINT does on POSIX; a second Ctrl-C or Ctrl-Break ends the run at once,
// leaving no temporary file. A closed console gives the run a few seconds
// before Windows ends it: the event waits for the run to finish what was heard.
#include <windows.h>

#include <atomic>

#include "decode/cli/interrupt.h"
#include "decode/cli/system.h"

namespace tapetone::decode {

namespace {

std::atomic<int> asked{0};
static_assert(std::atomic<int>::is_always_lock_free);

// The status of a process that Ctrl-C ended.
constexpr UINT ENDED_BY_CTRL_C = 0xC000013A;

BOOL WINAPI on_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      if (asked.exchange(1) == 0) return TRUE;
      discard_temporary();
      remove_made_folder_if_empty();
      ExitProcess(ENDED_BY_CTRL_C);
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // Returning would end the process now: the run ends it once what was
      // heard is written (or Windows does, after its grace time).
      asked.store(1);
      for (;;) Sleep(1000);
    default:
      return FALSE;
  }
}

}  // namespace

void interrupt_install() {
  SetConsoleCtrlHandler(on_event, TRUE);
}

bool interrupted() {
  return asked.load() != 0;
}

}  // namespace tapetone::decode
