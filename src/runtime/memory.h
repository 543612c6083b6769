// Memory for the run's fixed buffers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tapetone {

// A zeroed region of `size` bytes for the whole run, backed by huge pages where
// the platform grants them; pages are taken only as they are first written.
// Gives nullptr and leaves 203 ("Out of memory") when none can be had.
uint8_t* allocate_zeroed(size_t size);

}  // namespace tapetone
