#include "runtime/memory.h"

#include <sys/mman.h>

#include "runtime/failure.h"

namespace tapetone {

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
constexpr uint16_t kOutOfMemory = 203;
}  // namespace

uint8_t* allocate_zeroed(size_t size) {
  // Over-reserve by one huge page so the region can start on a huge-page boundary.
  void* region = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (region == MAP_FAILED) {
    io_result = kOutOfMemory;
    return nullptr;
  }
  const uintptr_t start = (reinterpret_cast<uintptr_t>(region) + kHugePage - 1) & ~(kHugePage - 1);
  uint8_t* aligned = reinterpret_cast<uint8_t*>(start);
  ::madvise(aligned, size, MADV_HUGEPAGE);
  return aligned;
}

}  // namespace tapetone
