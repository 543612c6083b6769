#include "decode/cli/interrupt.h"

#include <atomic>
#include <csignal>

#include "decode/cli/system.h"

namespace tapetone::decode {

namespace {

std::atomic<int> asked{0};
static_assert(std::atomic<int>::is_always_lock_free);

// The first SIGINT or SIGTERM is noted; a second, or a SIGHUP, ends the run
// as the signal would have.
void on_signal(int signal) {
  if (signal != SIGHUP && asked.load() == 0) {
    asked.store(signal);
    return;
  }
  discard_temporary();
  remove_made_folder_if_empty();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

void interrupt_install() {
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction now = {}, before = {};
    ::sigaction(s, nullptr, &before);
    if (before.sa_handler == SIG_IGN) continue;
    now.sa_handler = on_signal;
    sigemptyset(&now.sa_mask);
    now.sa_flags = SA_RESTART;
    ::sigaction(s, &now, nullptr);
  }
}

bool interrupted() {
  return asked.load() != 0;
}

}  // namespace tapetone::decode
