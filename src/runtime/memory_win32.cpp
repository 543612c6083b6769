#include <windows.h>

#include "runtime/failure.h"
#include "runtime/memory.h"

namespace tapetone {

namespace {
constexpr uint16_t kOutOfMemory = 203;
}  // namespace

// Committed pages read as zero and are backed when first touched; large pages
// need a privilege that a user's process does not hold.
uint8_t* take_memory(size_t size) {
  void* start = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (start == nullptr) {
    if (io_result == 0) io_result = kOutOfMemory;
    return nullptr;
  }
  return static_cast<uint8_t*>(start);
}

}  // namespace tapetone
