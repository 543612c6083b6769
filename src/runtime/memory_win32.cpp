#include "runtime/memory.h"

namespace tapetone {

// Large pages need a privilege that a user's process does not hold: no advice.
void advise_huge_pages(uint8_t*, size_t) {}

}  // namespace tapetone
