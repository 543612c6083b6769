// The ear as it is built where there is no SSE2 (the page): its loops one value
// at a time, in a namespace of its own, beside the ear built here.
#undef __SSE2__
#define tapetone tapetone_scalar
#include "decode/core/ear.cpp"
#undef tapetone

#include "ear_trace.h"

namespace tapetone::test {

std::string ear_trace_scalar(const std::vector<float>& samples, int rate,
                             const std::vector<int>& sizes) {
  namespace d = tapetone_scalar::decode;
  return ear_trace(d::ear_start, d::ear_hear, d::ear_flush, d::ear_settled, d::CHUNK, samples, rate,
                   sizes);
}

}  // namespace tapetone::test
