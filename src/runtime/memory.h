// Memory for the run's large buffer, taken at run time so that a run short of
// memory can say so instead of being killed before its first statement.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tapetone {

// Takes `size` bytes of zeroed memory for the rest of the run, its pages backed
// by huge pages where the platform can, so that first touching them costs few
// page faults. Gives nullptr and leaves 203 when the memory cannot be had.
uint8_t* take_memory(size_t size);

}  // namespace tapetone
