// Memory on Windows: committed pages.
#include <windows.h>

#include "runtime/platform.h"

namespace tapetone {

// Committed pages read as zero and are backed when first touched; large pages
// need a privilege that a user's process does not hold.
uint8_t* system_memory(size_t size) {
  return static_cast<uint8_t*>(
      VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

}  // namespace tapetone
