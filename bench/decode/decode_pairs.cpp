// Runs tapetone-decode and the floor (libsndfile reads every sample as a float
// and sums them) on the same recordings in turn, several times, and prints the
// median wall times, the median of the paired ratios and the decoder's peak
// resident memory. Usage: decode_pairs RUNS[:LIMIT] OUTDIR DECODER FLOOR RECORDING...
// (LIMIT: the ratio's limit shown, 2.0 unless given)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../measure.h"

using bench::median;
using bench::run;
using bench::Sample;

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: decode_pairs RUNS[:LIMIT] OUTDIR DECODER FLOOR RECORDING...\n");
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  const char* limit = std::strchr(argv[1], ':');
  const double ratio_limit = limit != nullptr ? std::atof(limit + 1) : 2.0;
  const std::string out = argv[2], decoder = argv[3];
  std::vector<std::string> floor = {argv[4]};
  std::vector<std::string> decode_args = {decoder, "-d", out};
  for (int k = 5; k < argc; ++k) {
    floor.push_back(argv[k]);
    decode_args.push_back(argv[k]);
  }
  auto decode = [&] {
    // A fresh folder each time, so that every run writes the same images.
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    return run(decode_args);
  };
  decode();
  run(floor);
  std::vector<double> t_decode, t_floor, ratio;
  long peak = 0;
  for (int k = 0; k < runs; ++k) {
    Sample a, b;
    if (k % 2 == 0) {
      a = decode();
      b = run(floor);
    } else {
      b = run(floor);
      a = decode();
    }
    t_decode.push_back(a.seconds);
    t_floor.push_back(b.seconds);
    ratio.push_back(a.seconds / b.seconds);
    peak = std::max(peak, a.max_rss_kib);
  }
  std::printf("%d paired runs\n", runs);
  std::printf("wall time median  decoder %.1f ms, floor %.1f ms\n", median(t_decode) * 1e3,
              median(t_floor) * 1e3);
  std::printf("ratio             median of paired ratios %.3f (limit %.1f)\n", median(ratio),
              ratio_limit);
  std::printf("peak RSS          decoder %.2f MiB (limit 32 MiB)\n", peak / 1024.0);
  return 0;
}
