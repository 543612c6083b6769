// Memory advice for the run's large fixed buffers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tapetone {

// Asks the platform to back the whole huge pages inside [start, start + size)
// with huge pages when they are first touched. Advice only: it cannot fail.
void advise_huge_pages(uint8_t* start, size_t size);

}  // namespace tapetone
