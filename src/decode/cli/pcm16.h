// 16-bit PCM samples turned into floats in the room they are read into, as
// libsndfile turns them: the sample times 2^-15, exact.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tapetone::decode {

// Turns `count` 16-bit samples in this machine's byte order, stored from byte
// 2 * count of `out` on (the second half of the room for `count` floats), into
// floats in `out`, block by block: each block's samples are taken before its
// floats overwrite them, and its floats reach no later block's samples.
inline void pcm16_to_floats(float* out, int64_t count) {
  const unsigned char* raw = reinterpret_cast<const unsigned char*>(out) + 2 * count;
  constexpr int64_t BLOCK = 2048;
  int16_t block[BLOCK];
  for (int64_t at = 0; at < count; at += BLOCK) {
    const int64_t n = std::min(BLOCK, count - at);
    std::memcpy(block, raw + 2 * at, static_cast<size_t>(2 * n));
    for (int64_t k = 0; k < n; ++k) out[at + k] = static_cast<float>(block[k]) * (1.0f / 0x8000);
  }
}

}  // namespace tapetone::decode
