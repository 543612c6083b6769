// Memory on POSIX: anonymous pages, advised to be huge ones.
#include <sys/mman.h>

#include "runtime/platform.h"

namespace tapetone {

namespace {

constexpr uintptr_t kHugePage = uintptr_t{2} << 20;

uintptr_t round_up(uintptr_t value) {
  return (value + kHugePage - 1) & ~(kHugePage - 1);
}

}  // namespace

uint8_t* system_memory(size_t size) {
  // One huge page more than whole huge pages, so that an aligned run of them fits.
  const size_t whole = round_up(size);
  void* raw = ::mmap(nullptr, whole + kHugePage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  uint8_t* start = reinterpret_cast<uint8_t*>(round_up(reinterpret_cast<uintptr_t>(raw)));
  ::madvise(start, whole, MADV_HUGEPAGE);  // advice only: the memory works without it
  return start;
}

}  // namespace tapetone
