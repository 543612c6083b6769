// The ear's crossings and state as bytes, for comparing two builds of the ear:
// the one built here and the one built without SSE2 (the page's), which must
// hear alike, bit for bit.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace tapetone::test {

// The bytes of everything an ear (its functions given) tells of `samples` at
// `rate`, heard in chunks of `sizes` in turn (over and over): each chunk's
// crossings and settled time, then those of the flush and its open peak.
template <typename Ear, typename Crossing>
std::string ear_trace(void (*start)(Ear&, int), int (*hear)(Ear&, const float*, int, Crossing*),
                      int (*flush)(Ear&, Crossing*), double (*settled)(const Ear&), int chunk,
                      const std::vector<float>& samples, int rate, const std::vector<int>& sizes) {
  std::string out;
  auto put = [&out](const auto& value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
  };
  std::vector<Crossing> found(static_cast<size_t>(chunk));
  auto put_found = [&](int count) {
    put(count);
    for (int k = 0; k < count; ++k) {
      const Crossing& c = found[static_cast<size_t>(k)];
      put(c.time), put(c.falling), put(c.peak), put(c.settle), put(c.fade);
    }
  };
  Ear ear;
  start(ear, rate);
  size_t at = 0;
  for (size_t k = 0; at < samples.size(); ++k) {
    const int count = static_cast<int>(
        std::min<size_t>(static_cast<size_t>(sizes[k % sizes.size()]), samples.size() - at));
    put_found(hear(ear, samples.data() + at, count, found.data()));
    put(settled(ear));
    at += static_cast<size_t>(count);
  }
  put_found(flush(ear, found.data()));
  put(ear.open_peak);
  return out;
}

// ear_trace of the ear built without SSE2.
std::string ear_trace_scalar(const std::vector<float>& samples, int rate,
                             const std::vector<int>& sizes);

}  // namespace tapetone::test
