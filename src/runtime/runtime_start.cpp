/*
 * Sets up the streams and the process, then routes exhausted memory to the failure test.
 */
#include "runtime/runtime_start.h"

#include <new>

#include "runtime/failure.h"
#include "runtime/platform.h"

namespace tapetone {

void runtime_start() {
  console_start();
  platform_start();
  // operator new calls its handler again and again until memory is found; this one ends that,
  // since failure_test halts on a non-zero result.
  std::set_new_handler([] {
    io_result = io::out_of_memory;
    failure_test();
  });
}

}  // namespace tapetone
