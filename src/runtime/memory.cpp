/*
 * Passes the request on to the platform and turns a null result into the pending code 203, unless
 * another code is already pending.
 */
#include "runtime/memory.h"

#include "runtime/io_result.h"
#include "runtime/platform.h"

namespace tapetone {

uint8_t* take_memory(size_t size) {
  uint8_t* memory = system_memory(size);
  if (memory == nullptr && io_result == 0) io_result = io::out_of_memory;
  return memory;
}

}  // namespace tapetone
